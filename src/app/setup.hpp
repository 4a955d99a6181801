#pragma once
// The setup hook: settings, Core, launch links, tray, connection, updates,
// and whether the main window appears at start-up.

#include "shell/shell.hpp"
#include "store/platform.hpp"

#include <string>
#include <vector>

namespace tiffelo::app {

// Configured (a token and an organisation code stored) and started in the
// background ("--relaunch", "--autostart", or packaged by the Startup Task):
// stay in the tray. Everything else shows the main window.
bool shows_main_window_at_start(bool configured, const std::vector<std::string>& arguments,
                                store::Platform& platform);

// `arguments`: the command line, the program path first.
shell::Result<void> setup(shell::App& app, const std::vector<std::string>& arguments);

}  // namespace tiffelo::app
