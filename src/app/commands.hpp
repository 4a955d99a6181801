#pragma once
// The pages' command handler: fourteen commands by exact name. The four
// account commands run as tasks on the run-time; the rest on the ui thread.

#include "shell/shell.hpp"

namespace tiffelo::app {

// False when the name is none of the fourteen (the shell then answers).
bool dispatch_command(shell::App& app, shell::Invoke& call);

}  // namespace tiffelo::app
