/*
 * Tests the tray the app builds: the menu's eight entries and their texts, the starting state of
 * the mute and autostart check marks, and what each menu id and each icon event does. The Tray
 * fixture works on an app whose tray already exists. TrayStart builds the tray itself after
 * setting mute and autostart, so the marks can be seen taking their state from the program.
 * Effects are read from the app's journal, from the event payloads sent to the pages, and from the
 * menu's check items after the UI queue is flushed.
 */
#include "desktop/desktop.hpp"
#include "unit/app/app_fixture.hpp"

using namespace tiffelo;
using shell::TrayIconEvent;
using V = std::vector<std::string>;

namespace {

TEST(TrayMenu, EightEntriesWithTheirTexts) {
    V seen;
    for (const auto& entry : app::tray_menu_entries())
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                // Check items get "!" when checked or disabled, and other items when disabled. So
                // the list below shows every entry starts enabled and unchecked.
                if constexpr (std::is_same_v<E, shell::MenuSeparator>)
                    seen.push_back("-");
                else if constexpr (std::is_same_v<E, shell::CheckMenuItem>)
                    seen.push_back("[" + e.id + "] " + e.text + (e.checked || !e.enabled ? " !" : ""));
                else
                    seen.push_back(e.id + " " + e.text + (e.enabled ? "" : " !"));
            },
            entry);
    EXPECT_EQ(seen, (V{"coffee \xE2\x98\x95  Ik heb zin in tiffel!", "-", "[mute] Geluid uit",
                       "[autostart] Starten met Windows", "preview Kopje testen", "-",
                       "open Instellingen\xE2\x80\xA6", "quit Afsluiten"}));
}

class Tray : public test::CommandFixture {
protected:
    bool mark(const char* id) {
        // UI changes are queued. Without this flush, a mark could still show its old value.
        app->flush_ui();
        // The cast relies on the headless shell, whose check items expose their checked state.
        return std::static_pointer_cast<shell::headless::HeadlessCheckItem>(app->last_menu()->check_item(id))->checked();
    }
    std::vector<boost::json::value> server_events() { return payloads(desktop::server_event); }
};

// The ids of a menu's entries, "-" for a separator.
V shown(const shell::Menu& menu) {
    V out;
    // Only the headless menu exposes its entries, so this helper works only on menus the headless
    // shell built.
    for (const auto& entry : static_cast<const shell::headless::HeadlessMenu&>(menu).entries())
        std::visit(
            [&](const auto& e) {
                if constexpr (std::is_same_v<std::decay_t<decltype(e)>, shell::MenuSeparator>)
                    out.push_back("-");
                else
                    out.push_back(e.id);
            },
            entry);
    return out;
}

class TrayStart : public test::AppFixture {};

TEST_F(TrayStart, TheIconCarriesTheEightEntriesAndTheMarksStartFromTheRealState) {
    Settings muted;
    muted.muted = true;
    manage_core(muted);
    app->autostart_model().set_enabled(true);
    // build_tray runs on the UI thread, and the result it hands back through run_on_ui must be
    // truthy.
    ASSERT_TRUE(app->run_on_ui([&] { return app::build_tray(*app); }));
    auto icon = app->tray_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->spec().id, "main");
    EXPECT_EQ(icon->spec().tooltip, "Tiffelo");
    EXPECT_EQ(icon->spec().icon.width, app->default_window_icon()->width);
    ASSERT_TRUE(icon->spec().menu);
    EXPECT_EQ(shown(*icon->spec().menu), (V{"coffee", "-", "mute", "autostart", "preview", "-", "open", "quit"}));
    // Building journals the menu size, then each check mark set from the current state, and only
    // then the icon itself.
    EXPECT_EQ(journal({"tray"}), (V{"tray menu 8 entries", "tray check mute true", "tray check autostart true",
                                    "tray icon main"}));

    // The marks the program changes later are the ones this menu shows.
    auto mark = [&](std::string_view id) {
        app->flush_ui();
        return std::static_pointer_cast<shell::headless::HeadlessCheckItem>(icon->spec().menu->check_item(id))->checked();
    };
    desktop::set_muted(*app, false);
    app->autostart_model().set_enabled(false);
    // The sync after both changes carries them to the marks, so both read false.
    desktop::sync_tray_checks(*app);
    EXPECT_FALSE(mark("mute"));
    EXPECT_FALSE(mark("autostart"));
}

// Trays that report no click on the icon (AppIndicator) offer its secondary
// activation, which chooses this entry.
TEST_F(Tray, TheSecondaryActivationOpensTheMainWindow) {
    auto icon = app->tray_icon();
    // The icon's spec names the menu id that secondary activation fires. Firing it shows,
    // unminimizes and focuses the main window, in that order.
    app->fire_menu_event(icon->spec().secondary_activate_item);
    EXPECT_EQ(journal({"window", "event", "exit"}),
              (V{"window main show", "window main unminimize", "window main set_focus"}));
}

TEST_F(Tray, NoDefaultIconIsFatal) {
    // Without a default window icon, building the tray throws FatalError with the text "icon"
    // instead of returning.
    app->set_default_window_icon(std::nullopt);
    try {
        (void)app->run_on_ui([&] { return app::build_tray(*app); });
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "icon");
    }
}

TEST_F(Tray, CoffeeOfflineTellsThePagesAndShowsTheMainWindow) {
    app->fire_menu_event("coffee");
    auto order = journal({"event", "window main"});
    // The filter keeps four lines: the server event first and the main window showing second. The
    // last two are not pinned here.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(server_events(), (std::vector<boost::json::value>{boost::json::parse(
                                   R"({"type":"error","message":"Geen verbinding met de tiffelserver"})")}));
    EXPECT_TRUE(order[0].starts_with("event tiffel://server"));
    EXPECT_EQ(order[1], "window main show");
}

TEST_F(Tray, CoffeeOnlineOnlyQueuesARound) {
    // Online, the click's only effect is one StartRound queued for the server. No page event and
    // no window change follow.
    go_online();
    app->fire_menu_event("coffee");
    EXPECT_EQ(queued(), std::vector<ClientMsg>{ClientMsg{ClientMsg::StartRound{}}});
    EXPECT_EQ(journal({"event", "window"}), V{});
}

TEST_F(Tray, MuteFlipsTheStoredValue) {
    for (bool expected : {true, false}) {
        // The stored value starts false, so each click flips it to true and then back to false.
        // The mark and the latest status payload follow each time.
        app->fire_menu_event("mute");
        EXPECT_EQ(load_settings(*app).muted, expected);
        EXPECT_EQ(mark("mute"), expected);
        EXPECT_EQ(payloads(desktop::status_event).back().at("muted"), expected);
    }
}

TEST_F(Tray, AutostartFlipsTheRealState) {
    app->fire_menu_event("autostart");
    EXPECT_TRUE(app->autostart_model().enabled());
    EXPECT_TRUE(mark("autostart"));
    app->fire_menu_event("autostart");
    EXPECT_FALSE(app->autostart_model().enabled());
    EXPECT_FALSE(mark("autostart"));
    // One status event per click, and no server message, since the model accepted both changes.
    EXPECT_EQ(payloads(desktop::status_event).size(), 2u);
    EXPECT_TRUE(server_events().empty());
}

TEST_F(Tray, AutostartRefusedByTheUserKeepsTheMarkOffAndSaysWhy) {
    auto fake = packaged();
    // The packaged startup task reports that the user disabled it, so the click cannot switch
    // autostart on.
    fake->state = store::StartupTaskState::DisabledByUser;
    app->fire_menu_event("autostart");
    EXPECT_FALSE(mark("autostart"));
    auto order = journal({"tray check autostart", "event", "window main show"});
    // Expected order: the mark goes back to false, then a status event, then a server message
    // saying where to turn it on, then the main window is shown.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "tray check autostart false");
    EXPECT_TRUE(order[1].starts_with("event tiffel://status"));
    EXPECT_TRUE(order[2].starts_with("event tiffel://server"));
    EXPECT_EQ(order[3], "window main show");
    EXPECT_EQ(server_events().at(0).at("message"), "Zet 'Tiffelo' aan bij Windows-instellingen > Apps > Opstarten");
}

TEST_F(Tray, PreviewOpenQuitAndUnknownIds) {
    // Ids must match exactly: "Open" and the empty id do nothing at all.
    app->fire_menu_event("Open");
    app->fire_menu_event("");
    EXPECT_EQ(journal({"window", "event", "exit"}), V{});

    app->fire_menu_event("preview");
    // "preview" shows the cup window and sends a preview event with a null payload.
    EXPECT_EQ(journal({"window cup show", "event"}), (V{"window cup show", "event tiffel://preview null"}));
    app->fire_menu_event("open");
    app->flush_ui();
    EXPECT_TRUE(app->window("main")->focused());
    // "open" sets no exit code; "quit" then sets exit code 0.
    EXPECT_FALSE(app->exit_code());
    app->fire_menu_event("quit");
    EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(Tray, OnlyAReleasedLeftClickShowsTheMainWindow) {
    using K = TrayIconEvent::Kind;
    using B = shell::MouseButton;
    using S = shell::ButtonState;
    // Each event differs from the accepted one in kind, button or state. Only a left button
    // released in a single click opens the window.
    const TrayIconEvent ignored[] = {
        {K::Click, B::Left, S::Down, {}},   {K::Click, B::Right, S::Up, {}}, {K::Click, B::Middle, S::Up, {}},
        {K::DoubleClick, B::Left, S::Up, {}}, {K::Enter, B::Left, S::Up, {}}, {K::Move, B::Left, S::Up, {}},
        {K::Leave, B::Left, S::Up, {}},
    };
    for (const auto& e : ignored) app->fire_icon_event(e);
    EXPECT_EQ(journal({"window"}), V{});
    app->fire_icon_event({K::Click, B::Left, S::Up, {}});
    EXPECT_EQ(journal({"window"}), (V{"window main show", "window main unminimize", "window main set_focus"}));
}

}  // namespace
