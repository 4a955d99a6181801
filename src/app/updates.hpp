#pragma once
// Self-update and the portable build's shortcuts: seams for the work that
// follows; both do nothing yet.

#include "shell/shell.hpp"

namespace tiffelo::app {

// Spawns the update task (not in a packaged build); does nothing yet.
void start_update_task(shell::App& app);

// In a portable build: the shortcuts and the start-with-OS entry for the
// present executable path; does nothing yet.
void write_portable_shortcuts(shell::App& app, bool configured);

}  // namespace tiffelo::app
