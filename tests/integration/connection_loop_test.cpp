// The connection task against the local test server: registration end to
// end, refusals and their delays on a driven clock, sign-out.

#include "net/account.hpp"
#include "net/connection_loop.hpp"
#include "net/session.hpp"
#include "runtime/clock.hpp"
#include "support.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tiffelo::net {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Route;
using testing::TestApp;
using testing::TestServer;

const std::string org_body = R"({"code":"ABC-1","name":"Kantoor","logo_url":null,"tune_url":null,"version":1})";
const std::string user_body =
    R"({"id":"u1","name":"Sam","email":"sam@x.nl","preference":"Thee","email_verified":true})";
const std::string hello = R"({"type":"hello","me":)" + user_body + R"(,"org":)" + org_body + R"(,"online":["Sam"]})";

Settings stored(const TestServer& server) {
    Settings s;
    s.server_url = server.base_url();
    s.org_code = "ABC-1";
    s.token = "tok-1";
    return s;
}

// An app whose clock moves only when the test moves it.
struct DrivenApp {
    explicit DrivenApp(Settings settings)
        : clock(std::make_shared<rt::ManualClock>()),
          t(std::move(settings), rt::RuntimeOptions{.threads = 2, .clock = clock}) {
        t.app->runtime().spawn(connection_loop(*t.app), "connection");
    }
    // The loop's wait between attempts: how long it is, once it has started.
    // A session still open holds a timer too (its pings), so first wait for it to end.
    std::optional<rt::Duration> next_wait() {
        if (!testing::eventually([&] { return !t.core().server_tx.with([](const auto& tx) { return tx.has_value(); }); }))
            return std::nullopt;
        if (!clock->wait_for_pending(1, 5000ms)) return std::nullopt;
        return *clock->next_deadline() - clock->now();
    }
    std::shared_ptr<rt::ManualClock> clock;
    TestApp t;
};

TEST(ConnectionLoop, RegistrationStartsTheSessionWithTheNewToken) {
    TestServer server;
    server.script(Route::Register, {200, {}, R"({"token":"tok-new","user":)" + user_body + R"(,"org":)" + org_body + "}"});
    TestApp t;
    t.app->runtime().spawn(connection_loop(*t.app), "connection");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(t.app->events().empty());

    auto status = testing::run(t, register_account(*t.app, server.base_url(), "abc-1", {"Sam", "sam@x.nl", "Thee"}));
    ASSERT_TRUE(status);
    EXPECT_NE(t.settings_file().find(R"("token": "tok-new")"), std::string::npos) << t.settings_file();

    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    EXPECT_EQ(server.requests(Route::WebSocket).at(0).header("authorization"), "Bearer tok-new");
    peer->send_text(hello);
    ASSERT_TRUE(testing::eventually([&] { return t.app->events_named("tiffel://server").size() == 1; }));
    EXPECT_TRUE(t.core().live.copy().connected);
    EXPECT_EQ(t.steps(), (std::vector<std::string>{"status", "status", "server"}));
    auto statuses = t.app->events_named("tiffel://status");
    EXPECT_NE(statuses.back().payload.find(R"("connected":true)"), std::string::npos);
}

TEST(ConnectionLoop, ARefusedTokenSignsOutAndStops) {
    TestServer server;
    server.refuse_upgrades(Reply(401));
    auto settings = stored(server);
    TestApp t(settings);
    save_settings(settings, *t.app);
    t.core().live.with([](LiveState& live) { live.me = UserInfo{"u1", "Sam", "s", "p", true}; });
    t.app->runtime().spawn(connection_loop(*t.app), "connection");

    ASSERT_TRUE(testing::eventually([&] { return !t.core().settings.copy().token; }));
    ASSERT_TRUE(testing::eventually([&] { return !t.steps().empty() && t.steps().back() == "main"; }));
    EXPECT_EQ(t.steps(), (std::vector<std::string>{"status", "main"}));
    EXPECT_EQ(t.core().live.copy(), LiveState{});
    auto file = load_settings(*t.app);
    EXPECT_FALSE(file.token);
    EXPECT_FALSE(file.org_code);
    EXPECT_EQ(file.server_url, server.base_url());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.requests(Route::WebSocket).size(), 1u);
}

TEST(ConnectionLoop, RefusalsRetryOnTheirOwnDelays) {
    struct Case {
        Reply refusal;
        std::vector<rt::Duration> waits;
        std::string flag;  // as the snapshot shows it
    } cases[] = {
        {Reply(403), {4s, 4s, 4s}, R"("pending":true,"unverified":false)"},
        {Reply(403, {{"x-tiffel-reason", "unverified"}}), {2s, 2s, 2s}, R"("pending":false,"unverified":true)"},
        {Reply(500), {1s, 2s, 4s, 8s, 16s, 30s, 30s}, R"("pending":false,"unverified":false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        TestServer server;
        server.refuse_upgrades(c.refusal);
        DrivenApp d(stored(server));
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            ASSERT_EQ(d.next_wait(), c.waits[i]) << "wait " << i;
            EXPECT_EQ(server.requests(Route::WebSocket).size(), i + 1);
            auto status = d.t.app->events_named("tiffel://status").back().payload;
            EXPECT_NE(status.find(c.flag), std::string::npos) << status;
            d.clock->advance_to_next();
            ASSERT_TRUE(server.wait_requests(Route::WebSocket, i + 2, 5s));
        }
    }
}

TEST(ConnectionLoop, AfterASessionTheLoopWaitsOneSecondAndSignOutStopsIt) {
    TestServer server;
    DrivenApp d(stored(server));
    auto first = server.next_peer();
    ASSERT_TRUE(first);
    first->send_text(hello);
    ASSERT_TRUE(testing::eventually([&] { return d.t.core().live.copy().connected; }));
    first->send_close();
    EXPECT_EQ(d.next_wait(), rt::Duration(1s));
    EXPECT_FALSE(d.t.core().live.copy().connected);
    EXPECT_TRUE(d.t.core().live.copy().online.empty());
    EXPECT_TRUE(d.t.core().live.copy().me);  // kept while offline
    d.clock->advance_to_next();

    auto second = server.next_peer();
    ASSERT_TRUE(second);
    ASSERT_TRUE(testing::eventually([&] {
        return d.t.core().server_tx.with([](const auto& tx) { return tx.has_value(); });
    }));
    sign_out(*d.t.app);  // ends the open session
    ASSERT_TRUE(second->wait_gone(5s));
    EXPECT_EQ(d.next_wait(), rt::Duration(1s));
    d.clock->advance_to_next();
    ASSERT_TRUE(testing::eventually([&] { return d.clock->pending() == 0; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.requests(Route::WebSocket).size(), 2u);
}

TEST(ConnectionLoop, SignOutWhileWaitingEndsTheWaitAndNoAttemptFollows) {
    TestServer server;
    server.refuse_upgrades(Reply(500));
    DrivenApp d(stored(server));
    ASSERT_EQ(d.next_wait(), rt::Duration(1s));
    sign_out(*d.t.app);
    ASSERT_TRUE(testing::eventually([&] { return d.clock->pending() == 0; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.requests(Route::WebSocket).size(), 1u);
    EXPECT_FALSE(load_settings(*d.t.app).token);
}

}  // namespace
}  // namespace tiffelo::net
