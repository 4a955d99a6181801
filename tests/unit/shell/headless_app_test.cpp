/*
 * Exercises the headless shell. Window requests and events made on a worker are journaled at once
 * but applied to the window models only when the UI queue is flushed, and queries wait for the UI
 * thread. Failures can be switched on per window or for events. Commands run on the UI thread and
 * may be answered from any thread, and tray check marks and menu clicks work across threads.
 * Autostart follows a model the test controls, and closing the app ends tasks still waiting on the
 * core.
 */
#include "core/core_state.hpp"
#include "shell/headless/headless_app.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tiffelo;
using namespace tiffelo::shell;
using namespace tiffelo::shell::headless;

TEST(HeadlessApp, IdentityAndFoldersComeFromTheOptions) {
    // Config goes under roaming and logs under local, each in a folder named by the identifier.
    HeadlessApp app(HeadlessOptions::in("/tmp/t"));
    EXPECT_EQ(app.info().identifier, "com.tiffelo.desktop");
    EXPECT_EQ(app.info().product_name, "Tiffelo");
    EXPECT_EQ(app.info().version.to_string(), "0.1.6");
    EXPECT_EQ(app.app_config_dir(), std::filesystem::path("/tmp/t/roaming/com.tiffelo.desktop"));
    EXPECT_EQ(app.app_log_dir(), std::filesystem::path("/tmp/t/local/com.tiffelo.desktop/logs"));
    // Without a base folder no config folder is available.
    HeadlessApp no_folders;
    EXPECT_FALSE(no_folders.app_config_dir());
}

TEST(HeadlessApp, WindowRequestsFromAWorkerAreRecordedAtOnceAndAppliedOnTheUiThread) {
    HeadlessApp app;
    auto cup = app.get_window("cup");
    ASSERT_TRUE(cup);
    EXPECT_FALSE(app.get_window("nope"));
    std::thread worker([&] {
        ASSERT_TRUE(app.emit("tiffel://status", boost::json::parse(R"({"a":1})")));
        // A query blocks the worker until the UI thread answers; the journal still records it as
        // made from the worker.
        auto monitor = cup->primary_monitor();  // a query waits for the ui thread
        ASSERT_TRUE(monitor && *monitor);
        // The expected entry 1560,780 means a work width of 1920, since 1920 - 360 = 1560.
        const auto x = static_cast<std::int32_t>((*monitor)->work_size.width) - 360;
        ASSERT_TRUE(cup->set_position({x, 780}));
        ASSERT_TRUE(cup->show());
        ASSERT_TRUE(cup->set_always_on_top(true));
        ASSERT_TRUE(app.emit("tiffel://server", boost::json::parse(R"({"type":"pong"})")));
    });
    worker.join();
    // Each request, query and event appears as text in call order.
    EXPECT_EQ(app.journal_texts(), (std::vector<std::string>{
                                       R"(event tiffel://status {"a":1})",
                                       "window cup primary_monitor",
                                       "window cup set_position 1560,780",
                                       "window cup show",
                                       "window cup set_always_on_top true",
                                       R"(event tiffel://server {"type":"pong"})",
                                   }));
    // Every entry was recorded on the worker, none on the UI thread.
    for (const auto& entry : app.journal()) EXPECT_FALSE(entry.on_ui_thread);
    // The window model shows the new position, visibility and on-top state only after the UI queue
    // is flushed.
    app.flush_ui();
    auto model = app.window("cup");
    EXPECT_TRUE(model->visible());
    EXPECT_TRUE(model->always_on_top());
    EXPECT_EQ(model->position(), (PhysicalPosition{1560, 780}));
}

TEST(HeadlessApp, WindowsFailOnDemand) {
    HeadlessApp app;
    auto main = app.window("main");
    // fail_requests makes actions such as show fail; fail_queries makes queries such as outer_size
    // fail.
    main->fail_requests(true);
    EXPECT_FALSE(main->show());
    main->fail_queries(true);
    EXPECT_FALSE(main->outer_size());
    app.fail_events(true);
    EXPECT_FALSE(app.emit("tiffel://status", {}));
    // The query itself succeeds but carries an empty optional, so there are two layers to unwrap.
    app.set_primary_monitor(std::nullopt);
    main->fail_queries(false);
    EXPECT_EQ(*main->primary_monitor(), std::nullopt);
}

TEST(HeadlessApp, CommandsRunOnTheUiThreadAndMayBeAnsweredFromAnyThread) {
    HeadlessApp app;
    std::thread::id handler_thread;
    // Returning true claims the call; false makes the app answer with a "not found" error.
    app.set_command_handler([&](App& a, Invoke& call) {
        handler_thread = std::this_thread::get_id();
        EXPECT_TRUE(a.on_ui_thread());
        if (call.command == "get_state") {
            call.responder->resolve(boost::json::value(call.window_label));
            return true;
        }
        if (call.command == "later") {
            // A copy of the responder goes to a detached thread, so the answer comes after the
            // handler has returned and off the UI thread.
            std::thread([r = call.responder] { r->reject("Geen verbinding met de tiffelserver"); }).detach();
            return true;
        }
        return false;
    });
    auto now = app.invoke("get_state", {}, "cup")->wait();
    ASSERT_TRUE(now && now->value);
    EXPECT_EQ(*now->value, boost::json::value("cup"));
    EXPECT_TRUE(now->on_ui_thread);
    // The handler ran on the UI thread, not on the test's own thread.
    EXPECT_NE(handler_thread, std::this_thread::get_id());

    auto later = app.invoke("later")->wait();
    ASSERT_TRUE(later && later->error);
    EXPECT_EQ(*later->error, "Geen verbinding met de tiffelserver");
    EXPECT_FALSE(later->on_ui_thread);

    auto unknown = app.invoke("quit_app_now")->wait();
    ASSERT_TRUE(unknown && unknown->error);
    EXPECT_EQ(*unknown->error, "command quit_app_now not found");
}

TEST(HeadlessApp, TrayMarksFromAWorkerWaitForTheUiThreadAndClicksReachTheHandler) {
    HeadlessApp app;
    // check_item finds only check items; a plain item such as coffee yields none.
    auto menu = app.create_menu({MenuItem{"coffee", "koffie"}, MenuSeparator{}, CheckMenuItem{"mute", "Geluid uit"}});
    ASSERT_TRUE(menu);
    auto mute = (*menu)->check_item("mute");
    ASSERT_TRUE(mute);
    EXPECT_FALSE((*menu)->check_item("coffee"));
    std::vector<std::string> clicks;
    ASSERT_TRUE(app.create_tray_icon({"main", *app.default_window_icon(), "Tiffelo", *menu,
                                      [&](App& a, const std::string& id) {
                                          EXPECT_TRUE(a.on_ui_thread());
                                          clicks.push_back(id);
                                      },
                                      nullptr}));
    // set_checked on a worker waits for the UI thread, so the mark is visible right after the
    // join.
    std::thread([&] { ASSERT_TRUE(mute->set_checked(true)); }).join();
    EXPECT_TRUE(std::static_pointer_cast<HeadlessCheckItem>(mute)->checked());
    // The click reaches the tray's handler before the check below reads the clicks.
    app.fire_menu_event("coffee");
    EXPECT_EQ(clicks, (std::vector<std::string>{"coffee"}));
}

TEST(HeadlessApp, AutostartAnswersAsTheTestSays) {
    HeadlessApp app;
    EXPECT_EQ(*app.autostart().is_enabled(), false);
    ASSERT_TRUE(app.autostart().enable());
    EXPECT_TRUE(app.autostart_model().enabled());
    // fail_with makes the next autostart call fail with this message and leaves the state
    // unchanged.
    app.autostart_model().fail_with("toegang geweigerd");
    auto failed = app.autostart().disable();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "toegang geweigerd");
    EXPECT_TRUE(app.autostart_model().enabled());
}

TEST(HeadlessApp, ClosingEndsTasksStillWaitingOnTheCore) {
    auto app = std::make_unique<HeadlessApp>();
    app->manage(std::make_shared<Core>(Settings{}));
    app->runtime().spawn([](Core& c) -> boost::asio::awaitable<void> {
        co_await c.conn_notify.notified().wait();
    }(core(*app)));
    // Destroying the app has to end the task parked on the core's notifier.
    app.reset();  // must neither hang nor crash
}

}  // namespace
