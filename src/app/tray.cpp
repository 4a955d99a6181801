/*
 * Builds the tray icon and its menu and handles their events. build_tray stores the menu's two
 * check items in Core, so desktop::sync_tray_checks can set their marks later. Menu actions go to
 * the same desktop and network calls that the page commands use. Because no page is waiting for a
 * tray action, failures are shown as a server error with the main window opened.
 */
#include "app/tray.hpp"

#include "core/core_state.hpp"
#include "core/fatal.hpp"
#include "core/server_msg.hpp"
#include "desktop/desktop.hpp"
#include "net/server_messages.hpp"
#include "net/session.hpp"

namespace tiffelo::app {

namespace {

constexpr std::string_view tray_icon_id = "main";
constexpr std::string_view tooltip = "Tiffelo";
// Trays that report no left click on the icon offer its secondary activation
// instead: that opens the main window like "Instellingen…".
constexpr std::string_view secondary_activate_item = "open";

// A tray action has no page waiting: its failure goes to the pages as a
// server error, with the main window brought up to show it.
void report_tray_failure(shell::App& app, std::string text) {
    (void)net::emit_server_msg(app, ServerMsg{ServerMsg::Error{std::move(text)}});
    // The main window is shown after the error is emitted, and the result of emitting it is
    // ignored.
    desktop::show_main_window(app);
}

}  // namespace

std::vector<shell::MenuEntry> tray_menu_entries() {
    return {
        shell::MenuItem{"coffee", "\u2615  Ik heb zin in tiffel!"},
        shell::MenuSeparator{},
        shell::CheckMenuItem{"mute", "Geluid uit"},
        shell::CheckMenuItem{"autostart", "Starten met Windows"},
        shell::MenuItem{"preview", "Kopje testen"},
        shell::MenuSeparator{},
        shell::MenuItem{"open", "Instellingen\u2026"},
        shell::MenuItem{"quit", "Afsluiten"},
    };
}

shell::Result<void> build_tray(shell::App& app) {
    // The ids given here are the same ones on_tray_menu_event compares against, and the same names
    // check_item looks up below.
    auto menu = app.create_menu(tray_menu_entries());
    if (!menu) return fail(std::move(menu).error());
    Core& c = core(app);
    // The check items are handed to Core before sync_tray_checks, which sets their marks from the
    // current state.
    c.mute_item.set((*menu)->check_item("mute"));
    c.autostart_item.set((*menu)->check_item("autostart"));
    desktop::sync_tray_checks(app);

    const shell::Image* icon = app.default_window_icon();
    // A missing default window icon is fatal, while other tray failures are returned to setup.
    if (!icon) fatal("icon");
    auto tray = app.create_tray_icon(shell::TrayIconSpec{
        std::string(tray_icon_id), *icon, std::string(tooltip), *menu, on_tray_menu_event, on_tray_icon_event,
        std::string(secondary_activate_item)});
    if (!tray) return fail(std::move(tray).error());
    return {};
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
    if (id == "coffee") {
        // This is the tray counterpart of the start_round command, with a failed send reported
        // through report_tray_failure.
        if (!net::send_to_server(app, ClientMsg::StartRound{}))
            report_tray_failure(app, std::string(net::not_connected_text));
    } else if (id == "mute") {
        // The mute setting is read under the lock, and set_muted receives its inverse, so each
        // click toggles it.
        const bool muted = core(app).settings.with([](const Settings& s) { return s.muted; });
        desktop::set_muted(app, !muted);
    } else if (id == "autostart") {
        // The tray checks and the status event are refreshed before a failure is reported, as the
        // set_autostart command does.
        auto switched = desktop::set_autostart(app, !desktop::autostart_enabled(app));
        desktop::sync_tray_checks(app);
        desktop::emit_status(app);
        if (!switched) report_tray_failure(app, std::move(switched).error().text);
    } else if (id == "preview") {
        desktop::preview_cup(app);
    } else if (id == "open") {
        desktop::show_main_window(app);
    } else if (id == "quit") {
        // Any id not listed above is ignored.
        app.exit(0);
    }
}

void on_tray_icon_event(shell::TrayIcon& icon, const shell::TrayIconEvent& event) {
    // Only the release of a left click opens the window; presses, other buttons and other event
    // kinds do nothing.
    if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
        event.button_state == shell::ButtonState::Up)
        desktop::show_main_window(icon.app());
}

}  // namespace tiffelo::app
