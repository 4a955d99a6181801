/*
 * Tests the desktop window helpers. show_cup_window places the cup at the bottom right of the
 * primary monitor's work area, or of the current monitor when there is no primary, and then shows
 * it on top without focus. show_main_window shows, restores and focuses the main window. The tests
 * also cover hide_cup, closing the main window and what happens when windows are missing or their
 * calls fail.
 */
#include "desktop/desktop.hpp"
#include "desktop/windows.hpp"
#include "unit/desktop/fixture.hpp"

using namespace tiffelo;
using shell::WindowEventKind;

namespace {

class Windows : public test::AppFixture {
protected:
    shell::Monitor monitor(shell::PhysicalPosition work_at, shell::PhysicalSize work, double scale) {
        shell::Monitor m;
        m.size = {1920, 1080};
        m.work_position = work_at;
        m.work_size = work;
        m.scale_factor = scale;
        return m;
    }
};

// At scale 1.25 the margin is 20, so x = 1920 − 380 − 20 = 1520; the other two cases match the
// placement tests.
TEST_F(Windows, CupGoesToTheBottomRightOfThePrimaryWorkArea) {
    struct {
        const char* what;
        shell::Monitor primary;
        shell::PhysicalPosition at;
    } cases[] = {
        {"taskbar below", monitor({0, 0}, {1920, 1040}, 1.0), {1524, 520}},
        {"taskbar left", monitor({60, 0}, {1860, 1080}, 1.0), {1524, 560}},
        {"scale 1.25", monitor({0, 0}, {1920, 1040}, 1.25), {1520, 520}},
    };
    auto cup = app->window("cup");
    cup->set_outer_size({380, 520});
    // On a second monitor now: still placed on the primary one.
    cup->set_current_monitor(monitor({1920, 0}, {1280, 1024}, 2.0));
    for (const auto& c : cases) {
        app->set_primary_monitor(c.primary);
        app->clear_journal();
        desktop::show_cup_window(*app);
        // The monitor and size are read first, then the cup is placed, shown and kept on top; it
        // is never focused.
        EXPECT_EQ(journal({"window"}),
                  (std::vector<std::string>{"window cup primary_monitor", "window cup outer_size",
                                            "window cup set_position " + std::to_string(c.at.x) + "," +
                                                std::to_string(c.at.y),
                                            "window cup show", "window cup set_always_on_top true"}))
            << c.what;
        EXPECT_EQ(cup->position(), c.at) << c.what;
        EXPECT_TRUE(cup->visible());
        EXPECT_FALSE(cup->focused());
    }
}

TEST_F(Windows, WithoutAPrimaryMonitorTheCurrentOneServes) {
    app->set_primary_monitor(std::nullopt);
    auto cup = app->window("cup");
    cup->set_outer_size({380, 520});
    cup->set_current_monitor(monitor({1920, 0}, {1280, 984}, 1.0));
    desktop::show_cup_window(*app);
    app->flush_ui();
    // 1920 + 1280 − 380 − 16 gives x = 2804, and 984 − 520 gives y = 464.
    EXPECT_EQ(cup->position(), (shell::PhysicalPosition{1920 + 1280 - 396, 464}));
}

TEST_F(Windows, FailedQueriesStillShowTheCupOnTopWhereItWas) {
    auto cup = app->window("cup");
    // With the queries failing there is no position to set, so the cup is only shown and kept on
    // top, and it stays at 0,0.
    cup->fail_queries(true);
    desktop::show_cup_window(*app);
    EXPECT_EQ(journal({"window"}), (std::vector<std::string>{"window cup show", "window cup set_always_on_top true"}));
    EXPECT_EQ(cup->position(), (shell::PhysicalPosition{0, 0}));

    cup->fail_queries(false);
    // With no monitor from either source, placement is skipped as well.
    app->set_primary_monitor(std::nullopt);
    cup->set_current_monitor(std::nullopt);
    app->clear_journal();
    desktop::show_cup_window(*app);
    EXPECT_EQ(journal({"window cup set_position"}), std::vector<std::string>{});
    EXPECT_TRUE(cup->visible());
}

TEST_F(Windows, MainIsShownRestoredAndFocusedInThatOrderEvenIfOneFails) {
    auto main = app->window("main");
    main->set_minimized(true);
    desktop::show_main_window(*app);
    app->flush_ui();
    EXPECT_TRUE(main->visible());
    EXPECT_FALSE(main->minimized());
    EXPECT_TRUE(main->focused());

    // Every request now fails, yet all three are still made in order; the first three calls
    // recorded came from the earlier show.
    main->fail_requests(true);
    desktop::show_main_window(*app);
    auto calls = main->calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3].call, shell::headless::WindowCall::Show);
    EXPECT_EQ(calls[4].call, shell::headless::WindowCall::Unminimize);
    EXPECT_EQ(calls[5].call, shell::headless::WindowCall::SetFocus);
}

TEST_F(Windows, MissingWindowsAreLeftAlone) {
    // A missing window is skipped quietly, so nothing reaches the journal.
    app->remove_window("main");
    app->remove_window("cup");
    desktop::show_main_window(*app);
    desktop::show_cup_window(*app);
    desktop::hide_cup(*app);
    EXPECT_EQ(journal({"window"}), std::vector<std::string>{});
}

TEST_F(Windows, HideCupTwiceIsHarmless) {
    desktop::hide_cup(*app);
    desktop::hide_cup(*app);
    app->flush_ui();
    EXPECT_FALSE(app->window("cup")->visible());
}

TEST_F(Windows, ACloseRequestHidesInsteadAndOtherEventsDoNothing) {
    // A close request is prevented and hides the main window instead; the other event kinds
    // neither prevent anything nor touch any window.
    app->set_window_event_handler(desktop::on_window_event);
    desktop::show_main_window(*app);
    auto closed = app->fire_window_event("main", WindowEventKind::CloseRequested);
    EXPECT_TRUE(closed.close_prevented);
    app->flush_ui();
    EXPECT_FALSE(app->window("main")->visible());

    desktop::show_main_window(*app);
    app->clear_journal();
    for (auto kind : {WindowEventKind::Focused, WindowEventKind::Unfocused, WindowEventKind::Moved,
                      WindowEventKind::Resized})
        EXPECT_FALSE(app->fire_window_event("main", kind).close_prevented);
    EXPECT_EQ(journal({"window"}), std::vector<std::string>{});
    EXPECT_TRUE(app->window("main")->visible());
}

}  // namespace
