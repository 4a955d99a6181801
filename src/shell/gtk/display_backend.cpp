/*
 * Picks the GDK backend from three environment variables: a non-empty GDK_BACKEND is left alone,
 * and only when both WAYLAND_DISPLAY and DISPLAY are non-empty is GDK limited to x11.
 */
#include "shell/gtk/display_backend.hpp"

#include <gdk/gdk.h>

#include <cstdlib>
#include <string>

namespace tiffelo::shell::gtk {
namespace {

bool set(const std::optional<std::string_view>& v) { return v && !v->empty(); }

std::optional<std::string_view> variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string_view>(v) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> allowed_backends(const DisplayEnvironment& env) {
    if (set(env.gdk_backend)) return std::nullopt;
    // Example: WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 with GDK_BACKEND unset gives "x11"; an
    // empty value counts as unset.
    if (set(env.wayland_display) && set(env.display)) return "x11";
    return std::nullopt;
}

void choose_display_backend() {
    const auto choice =
        allowed_backends({variable("GDK_BACKEND"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")});
    if (choice) gdk_set_allowed_backends(std::string(*choice).c_str());
}

}  // namespace tiffelo::shell::gtk
