#pragma once
// The shell's own plug-ins (app, event, window, webview, ...) as page commands.

#include "shell/shell.hpp"

#include <string_view>

namespace tiffelo::shell::gtk {

class GtkApp;
class GtkShellWindow;

bool is_builtin_plugin(std::string_view plugin);

// Answers "plugin:<plugin>|<command>" for the calling window; a command this
// shell does not carry out is answered with an error that says so.
void run_builtin(GtkApp& app, GtkShellWindow& caller, std::string_view plugin, std::string_view command, Invoke& call);

}  // namespace tiffelo::shell::gtk
