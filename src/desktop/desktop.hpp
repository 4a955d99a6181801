#pragma once
// What the server client and the commands share of the desktop: the page
// events, the two windows, the tray check marks and start with the OS.

#include "core/result.hpp"
#include "core/status.hpp"
#include "shell/shell.hpp"

#include <string>

namespace tiffelo::desktop {

// Event names.
inline constexpr std::string_view status_event = "tiffel://status";
inline constexpr std::string_view server_event = "tiffel://server";
inline constexpr std::string_view preview_event = "tiffel://preview";

// The status snapshot, with start with the OS as `autostart_enabled` reports it.
StatusSnapshot current_status(shell::App& app);

// Builds the status snapshot and sends it as "tiffel://status"; failures ignored.
void emit_status(shell::App& app);
// Shows the cup window, then sends "tiffel://preview" with null.
void preview_cup(shell::App& app);

// show, unminimize, focus the window "main".
void show_main_window(shell::App& app);
// Places "cup" at the bottom right of the primary monitor's work area, shows it, on top.
void show_cup_window(shell::App& app);
// Hides "cup"; failures ignored.
void hide_cup(shell::App& app);

// Sets the two tray check marks from the settings and the start-with-OS state.
void sync_tray_checks(shell::App& app);
// Stores and saves the sound switch, then the check marks, then the status.
void set_muted(shell::App& app, bool muted);

// Why switching start with the OS failed; the text reaches the page unchanged.
struct AutostartError {
    std::string text;
};
Result<void, AutostartError> set_autostart(shell::App& app, bool enabled);
bool autostart_enabled(shell::App& app);

}  // namespace tiffelo::desktop
