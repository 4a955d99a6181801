#pragma once
// The two windows by label, and the window-event handler.

#include "shell/shell.hpp"

#include <string_view>

namespace tiffelo::desktop {

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view cup_window = "cup";

// A close request hides the window instead; nothing else is handled.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace tiffelo::desktop
