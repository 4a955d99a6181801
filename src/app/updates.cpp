/*
 * Checks for updates and applies them, and writes the portable build's shortcuts. A spawned loop
 * waits, then repeatedly runs update_pass on a thread off the workers and sleeps. A portable build
 * downloads the new executable and swaps it in, exiting on success; an installed build downloads
 * and runs the installer, then restarts. No pass happens while a round is running.
 */
#include "app/updates.hpp"

#include "app/startup.hpp"
#include "core/core_state.hpp"
#include "core/log.hpp"
#include "core/org_code.hpp"
#include "core/settings.hpp"
#include "net/off_thread.hpp"
#include "portable/portable.hpp"
#include "portable/shortcuts.hpp"
#include "portable/swap.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "shell/updater.hpp"
#include "store/platform.hpp"

namespace tiffelo::app {
namespace {

// The installed build's configured updater, or the portable build's on the
// stored server address.
shell::Result<std::unique_ptr<shell::UpdateClient>> set_up_updater(shell::App& app, bool portable) {
    // Only a portable build has its endpoints replaced, with the manifest address derived from the
    // stored server URL.
    auto builder = app.updater().builder();
    if (portable) {
        const auto url = core(app).settings.with([](const Settings& s) { return portable_manifest_url(s.server_url); });
        if (auto replaced = builder.endpoints({url}); !replaced) return fail(replaced.error());
    }
    return builder.build();
}

void swap_in(shell::App& app, const std::optional<std::filesystem::path>& executable, const shell::Bytes& program) {
    auto swapped = portable::swap_executable(executable, program, std::string(relaunch_option));
    // A successful swap exits this process; the new executable is started with the relaunch
    // option.
    if (swapped) {
        app.exit(0);
        return;
    }
    // A failure leaves this process running; a failure at the Start step goes to the portable log,
    // and every other failure to the lib log.
    if (swapped.error().step == portable::SwapStep::Start)
        log::get(log::portable)->error("nieuwe versie starten mislukt: {}", swapped.error().text);
    else
        log::get(log::lib)->error("exe vervangen mislukt: {}", swapped.error().text);
}

}  // namespace

std::string portable_manifest_url(std::string_view server_url) {
    // The fixed path is appended to what trim_server_url returns for the stored server address.
    return trim_server_url(server_url) + "/updates/latest-portable.json";
}

void update_pass(shell::App& app, const std::optional<std::filesystem::path>& executable) {
    auto lib = log::get(log::lib);
    // A running round skips the whole pass; the loop tries again after the next interval.
    const bool round_running = core(app).live.with([](const LiveState& live) { return live.round.has_value(); });
    if (round_running) return;

    auto client = set_up_updater(app, portable::is_portable(executable, false));
    if (!client) {
        lib->info("updater niet beschikbaar: {}", client.error().message);
        return;
    }
    auto offer = (*client)->check();
    if (!offer) {
        lib->info("update check: {}", offer.error().message);
        return;
    }
    // An empty offer means the check found no newer version.
    if (!*offer) return;
    const auto& update = **offer;

    if (portable::is_portable(executable, false)) {
        lib->info("update {} gevonden, exe vervangen", update.version.to_string());
        auto program = (*client)->download(update);
        if (!program) {
            lib->info("update downloaden: {}", program.error().message);
            return;
        }
        swap_in(app, executable, *program);
        return;
    }
    lib->info("update {} gevonden, installeren", update.version.to_string());
    auto installer = (*client)->download(update);
    // A failed download or install returns silently, and only a completed install restarts the
    // app.
    if (!installer || !(*client)->install(*installer)) return;
    app.restart();
}

boost::asio::awaitable<void> update_loop(shell::App& app, std::optional<std::filesystem::path> executable) {
    rt::Clock& clock = app.runtime().clock();
    // The first pass waits first_update_wait after the loop is spawned; every later pass waits
    // update_interval after the previous one has finished.
    co_await rt::sleep(clock, first_update_wait);
    for (;;) {
        // The check and the download have no time-out: they run off the
        // workers, as every HTTP request does. A named lambda, not a
        // temporary inside the co_await (g++ 12).
        auto pass = [&app, executable] { update_pass(app, executable); return true; };
        // The pass returns true only so that off_thread has a value to hand back; each pass
        // captures its own copy of the executable path.
        co_await net::off_thread(std::move(pass));
        co_await rt::sleep(clock, update_interval);
    }
}

void start_update_task(shell::App& app) {
    app.runtime().spawn(update_loop(app, running_executable_path()), "update_loop");
}

void write_portable_shortcuts(shell::App& app, bool configured) {
    write_portable_shortcuts(app, configured, running_executable_path(), store::is_packaged());
}

void write_portable_shortcuts(shell::App& app, bool configured,
                              const std::optional<std::filesystem::path>& executable, bool packaged) {
    if (!portable::is_portable(executable, packaged)) return;
    if (executable) {
        std::vector<std::filesystem::path> folders;
        // The applications folder under the local data directory always gets a shortcut, while the
        // desktop gets one only when the app is not yet configured.
        if (auto data = app.local_data_dir()) folders.push_back(*data / "applications");
        if (!configured)
            if (auto desktop = app.desktop_dir()) folders.push_back(*desktop);
        std::filesystem::path icon;
        // The icon is written beside the app's data; a failed write is ignored, and with no data
        // directory the shortcut receives an empty icon path.
        if (auto data = app.local_data_dir()) {
            icon = *data / app.info().identifier / "icon.png";
            if (const auto* image = app.default_window_icon()) (void)portable::write_png(icon, *image);
        }
        const auto entry = portable::shortcut_entry(*executable, icon, app.info().product_name);
        for (const auto& folder : folders) {
            const auto file = folder / std::string(portable::shortcut_name);
            // A failed shortcut is logged, and the remaining folders are still tried.
            if (auto written = portable::write_shortcut(file, entry); !written)
                log::get(log::portable)->warn("snelkoppeling {} maken mislukt: {}", file.string(), written.error());
        }
    }
    auto& autostart = app.autostart();
    // This runs for each portable build, with or without a known executable. enable is called
    // again only when the query succeeds and reports enabled, and its result is ignored.
    if (auto on = autostart.is_enabled(); on && *on) (void)autostart.enable();
}

}  // namespace tiffelo::app
