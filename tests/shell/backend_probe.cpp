// Which GDK backend the shell opens its windows with, in a session that has
// Wayland and, through XWayland, X11 (tests/shell/with_weston.sh makes one).
//
//   backend_probe            runs every case, each in a process of its own
//   backend_probe x11|wayland  builds the app and checks the display it got

#include "bundle/context.hpp"
#include "shell/gtk/builder.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

using namespace tiffelo;

namespace {

// Builds the real app from the embedded assets, so that GDK opens its default display the way the
// shell picks it. It then names that display's kind and exits 0 only when the kind equals the
// argument. The parent reads that exit status as the case's verdict.
int check_display(const std::string& expected) {
    auto app = shell::gtk::Builder().build(bundle::build_context(bundle::embedded_assets()));
    if (!app) {
        std::cout << "FAIL the app cannot be built: " << app.error().message << std::endl;
        return 1;
    }
    GdkDisplay* display = gdk_display_get_default();
    // A display that is neither X11 nor Wayland is named "other". It never equals an expected
    // value, so such a display always fails the case.
    const std::string got = GDK_IS_X11_DISPLAY(display) ? "x11" : GDK_IS_WAYLAND_DISPLAY(display) ? "wayland" : "other";
    std::cout << "display " << gdk_display_get_name(display) << " through " << got << std::endl;
    return got == expected ? 0 : 1;
}

// One child run. An empty gdk_backend removes GDK_BACKEND from the child's environment. A with_x11
// of false removes DISPLAY, which leaves only Wayland.
struct Case {
    const char* name;
    std::optional<const char*> gdk_backend;
    bool with_x11;
    const char* expected;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return check_display(argv[1]);
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    if (!wayland || !*wayland || !x11 || !*x11) {
        std::cout << "FAIL no Wayland session with X11 (WAYLAND_DISPLAY and DISPLAY)" << std::endl;
        return 1;
    }
    const Case cases[] = {
        {"Wayland with X11: windows through X11", std::nullopt, true, "x11"},
        {"Wayland alone: windows on Wayland", std::nullopt, false, "wayland"},
        {"the user's GDK_BACKEND holds", "wayland", true, "wayland"},
    };
    // The cases re-run this same executable. Each child therefore picks its GDK backend afresh, in
    // its own environment.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    int failures = 0;
    for (const auto& c : cases) {
        gchar** env = g_get_environ();
        // g_environ_setenv and g_environ_unsetenv return the array to use from then on. That is
        // why env is reassigned each time.
        env = c.gdk_backend ? g_environ_setenv(env, "GDK_BACKEND", *c.gdk_backend, TRUE) : g_environ_unsetenv(env, "GDK_BACKEND");
        if (!c.with_x11) env = g_environ_unsetenv(env, "DISPLAY");
        const char* args[] = {self.c_str(), c.expected, nullptr};
        gchar* out = nullptr;
        gint status = 0;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, const_cast<char**>(args), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                      nullptr, &status, &error);
        g_strfreev(env);
        // A case passes only when the spawn worked and the child exited with status 0. The child's
        // own output follows the case name.
        const bool ok = ran && g_spawn_check_wait_status(status, nullptr);
        std::cout << (ok ? "ok   " : "FAIL ") << c.name << ": " << (ran ? out : error->message);
        if (!ran) std::cout << std::endl;
        g_free(out);
        g_clear_error(&error);
        failures += !ok;
    }
    std::cout << (failures ? "FAILED" : "PASSED") << std::endl;
    return failures ? 1 : 0;
}
