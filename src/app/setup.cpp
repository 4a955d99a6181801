/*
 * Runs once as the shell's setup hook. It loads the settings, installs Core, applies the launch
 * arguments, builds the tray, spawns the connection loop, starts updates for unpackaged builds and
 * writes the portable shortcuts, then decides whether to show the main window.
 */
#include "app/setup.hpp"

#include "app/startup.hpp"
#include "app/tray.hpp"
#include "app/updates.hpp"
#include "core/core_state.hpp"
#include "desktop/desktop.hpp"
#include "desktop/launch_links.hpp"
#include "net/connection_loop.hpp"
#include "runtime/runtime.hpp"
#include "store/blocking.hpp"

namespace tiffelo::app {

bool shows_main_window_at_start(bool configured, const std::vector<std::string>& arguments,
                                store::Platform& platform) {
    // A background start shows the window only when not configured. For example, "--autostart"
    // with a stored token and organisation code stays hidden in the tray.
    if (has_option(arguments, relaunch_option) || has_option(arguments, autostart_option)) return !configured;
    if (!platform.is_packaged()) return true;
    auto kind = store::run_blocking([&] { return platform.store().activation_kind(); });
    // If the activation-kind query fails or gives no value, this is false and the window is shown.
    const bool by_startup_task = kind && *kind && **kind == store::activation_kind_startup_task;
    return !(by_startup_task && configured);
}

shell::Result<void> setup(shell::App& app, const std::vector<std::string>& arguments) {
    Settings settings = load_settings(app);
    const bool configured = settings.token && settings.org_code;
    // Core must be installed before build_tray, which reaches it through core(app).
    app.manage(std::make_shared<Core>(std::move(settings)));

    desktop::handle_launch_args(app, arguments);

    // A tray failure ends setup here, so the connection loop and the update task are never
    // started.
    if (auto tray = build_tray(app); !tray) return tray;

    app.runtime().spawn(net::connection_loop(app), "connection_loop");
    if (!store::is_packaged()) start_update_task(app);
    write_portable_shortcuts(app, configured);

    if (shows_main_window_at_start(configured, arguments, *store::platform())) desktop::show_main_window(app);
    return {};
}

}  // namespace tiffelo::app
