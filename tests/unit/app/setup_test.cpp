/*
 * Tests the start-up choice of whether the main window shows, and the full app::setup.
 * WindowDecision builds a FakeStore per case, sets whether the program is packaged and what
 * activation query answers, then checks shows_main_window_at_start and whether it queried
 * activation at all. The Setup fixture writes a settings file, runs app::setup through run_setup
 * with a given command line, and then inspects window visibility, the tray, the mute check item
 * and the spawned tasks.
 */
#include "app/setup.hpp"
#include "core/settings.hpp"
#include "desktop/desktop.hpp"
#include "unit/desktop/fixture.hpp"

using namespace tiffelo;
using V = std::vector<std::string>;

namespace {

// `shows` is the expected decision, and asks_activation says whether the store's activation query
// must have been called.
struct DecisionCase {
    const char* what;
    bool configured;
    V arguments;
    bool packaged;
    // Packaged only: the activation kind, a platform error (none), or a dead thread.
    enum { StartupTask, Launched, Error, Died } activation = Launched;
    bool shows;
    bool asks_activation = false;
};

class WindowDecision : public testing::TestWithParam<DecisionCase> {};

TEST_P(WindowDecision, StaysInTheTrayOnlyWhenConfiguredAndStartedInTheBackground) {
    const auto& c = GetParam();
    auto fake = std::make_shared<test::FakeStore>();
    fake->identity = c.packaged;
    // StartupTask and Launched set the two activation kinds, Error makes the query fail with a
    // platform error, and Died makes the fake's worker thread die.
    switch (c.activation) {
        case DecisionCase::StartupTask: fake->kind = std::int32_t{1020}; break;
        case DecisionCase::Launched: fake->kind = std::int32_t{0}; break;
        case DecisionCase::Error: fake->kind = fail(store::PlatformError{-1, std::nullopt}); break;
        case DecisionCase::Died: fake->die = true; break;
    }
    store::Platform platform(fake);
    EXPECT_EQ(app::shows_main_window_at_start(c.configured, c.arguments, platform), c.shows) << c.what;
    // In the table, the query happens only in packaged cases without --autostart or --relaunch.
    EXPECT_EQ(fake->task_calls > 0, c.asks_activation) << c.what;
}

const V plain{"/usr/bin/tiffelo"};
const V autostart{"/usr/bin/tiffelo", "--autostart"};
const V relaunch{"--relaunch"};
using C = DecisionCase;

// Readings of the table: an unconfigured app always shows. --relaunch counts even as the only
// argument, while --Autostart and --relaunch=1 do not count. An unpackaged app ignores the
// activation kind. A packaged, configured app stays hidden only on a startup-task activation, and
// shows on an error or a dead thread.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowDecision,
    testing::Values(
        C{"configured, --autostart", true, autostart, false, C::Launched, false},
        C{"configured, --relaunch as the program path", true, relaunch, false, C::Launched, false},
        C{"not configured, --autostart", false, autostart, false, C::Launched, true},
        C{"not configured, --relaunch, packaged", false, V{"x", "--relaunch"}, true, C::StartupTask, true},
        C{"configured, near miss of the option", true, V{"x", "--Autostart", "--relaunch=1"}, false, C::Launched, true},
        C{"configured, no option, installed", true, plain, false, C::StartupTask, true},
        C{"not configured, no option", false, plain, false, C::Launched, true},
        C{"packaged, configured, started by the task", true, plain, true, C::StartupTask, false, true},
        C{"packaged, configured, from the Start menu", true, plain, true, C::Launched, true, true},
        C{"packaged, not configured, started by the task", false, plain, true, C::StartupTask, true, true},
        C{"packaged, configured, activation fails", true, plain, true, C::Error, true, true},
        C{"packaged, configured, its thread dies", true, plain, true, C::Died, true, true},
        C{"packaged, configured, --autostart", true, autostart, true, C::StartupTask, false, false}));

class Setup : public test::AppFixture {
protected:
    // The spawned connection task reaches for app.runtime() while the headless
    // app tears its run-time down, which can crash; the app stays alive until
    // the process ends instead.
    ~Setup() override { (void)app.release(); }

    void write_settings(std::optional<std::string> token, std::optional<std::string> org) {
        Settings s;
        // No address the connection task can use: it waits for credentials
        // instead of opening a session.
        s.server_url = "ftp://offline.invalid";
        s.token = std::move(token);
        s.org_code = std::move(org);
        s.muted = true;
        // The parent folder is created first so the save has somewhere to write.
        std::filesystem::create_directories(settings_path(*app)->parent_path());
        save_settings_file(s, *settings_path(*app));
    }
    bool main_visible() {
        // Flushing first lets any show call that setup posted to the ui thread take effect.
        app->flush_ui();
        return app->window("main")->visible();
    }
};

// A token plus an organisation makes the app configured, so --autostart keeps it in the tray. The
// muted flag from the file reaches Core settings and the tray check item, and at least one runtime
// task (the connection) has been spawned.
TEST_F(Setup, ConfiguredAutostartStaysInTheTrayWithTheTrayAndConnectionUp) {
    write_settings("tok", "ABC-1");
    ASSERT_TRUE(app->run_setup([](shell::App& a) { return app::setup(a, autostart); }));
    EXPECT_FALSE(main_visible());
    ASSERT_TRUE(app->tray_icon());
    EXPECT_TRUE(core(*app).settings.copy().muted);
    EXPECT_TRUE(std::static_pointer_cast<shell::headless::HeadlessCheckItem>(core(*app).mute_item.copy())->checked());
    EXPECT_GE(app->runtime().task_count(), 1u);
}

TEST_F(Setup, ATokenWithoutAnOrganisationIsNotConfigured) {
    // A token alone is not configured, so the window shows even with --autostart.
    write_settings("tok", std::nullopt);
    ASSERT_TRUE(app->run_setup([](shell::App& a) { return app::setup(a, autostart); }));
    EXPECT_TRUE(main_visible());
}

TEST_F(Setup, ALaunchLinkOnTheCommandLineBecomesTheDefaultCode) {
    ASSERT_TRUE(app->run_setup([](shell::App& a) { return app::setup(a, V{"/usr/bin/tiffelo", "tiffelo:abc-123"}); }));
    EXPECT_TRUE(main_visible());
    // The link's code is upper-cased, so "abc-123" becomes "ABC-123", and it appears as
    // default_code in the first status event.
    EXPECT_EQ(core(*app).link_code.copy(), "ABC-123");
    EXPECT_EQ(payloads(desktop::status_event).at(0).at("default_code"), "ABC-123");
    // The status goes out before the tray exists and before the window shows.
    auto order = journal({"event", "tray icon", "window main show"});
    // Three lines in order: the status event, then the tray icon, then the main window showing.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_TRUE(order[0].starts_with("event tiffel://status"));
    EXPECT_EQ(order[1], "tray icon main");
}

}  // namespace
