#pragma once
// The tray icon with its eight-entry menu, and its two handlers.

#include "shell/shell.hpp"

#include <vector>

namespace tiffelo::app {

// The menu, top to bottom; both check items start without a mark.
std::vector<shell::MenuEntry> tray_menu_entries();

// Builds the menu, hands the check items to Core, sets their marks, then the
// icon. A failure of the tray facility is returned; no default icon is fatal.
shell::Result<void> build_tray(shell::App& app);

void on_tray_menu_event(shell::App& app, const std::string& id);
void on_tray_icon_event(shell::TrayIcon& icon, const shell::TrayIconEvent& event);

}  // namespace tiffelo::app
