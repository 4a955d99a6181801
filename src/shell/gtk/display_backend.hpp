#pragma once
// Which GDK backend opens the windows. Under Wayland a client can neither
// place its windows nor keep them above others, so where the session also
// offers X11 (XWayland) the windows go through X11.

#include <optional>
#include <string_view>

namespace tiffelo::shell::gtk {

struct DisplayEnvironment {
    std::optional<std::string_view> gdk_backend;      // GDK_BACKEND: the user's own choice
    std::optional<std::string_view> wayland_display;  // WAYLAND_DISPLAY
    std::optional<std::string_view> display;          // DISPLAY
};

// The backends to allow, or none to leave GDK its own choice.
std::optional<std::string_view> allowed_backends(const DisplayEnvironment& env);

// Reads the environment and applies the choice; before gtk_init.
void choose_display_backend();

}  // namespace tiffelo::shell::gtk
