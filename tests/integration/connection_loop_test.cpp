// The connection task against the local test server: registration end to
// end, refusals and their delays on a driven clock, sign-out, the wake-up by a
// profile change, and the loop's log lines.

#include "bridge_app.hpp"
#include "net/account.hpp"
#include "net/connection_loop.hpp"
#include "net/session.hpp"
#include "runtime/clock.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

namespace tiffelo::net {
namespace {

using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::LogCapture;
using testing::LogLine;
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
    // The next session the server accepts, greeted and marked connected; null when none came.
    std::shared_ptr<testing::WsPeer> greeted_session(TestServer& server) {
        auto peer = server.next_peer();
        if (!peer) return nullptr;
        peer->send_text(hello);
        if (!testing::eventually([&] { return t.core().live.copy().connected; })) return nullptr;
        return peer;
    }
    std::shared_ptr<rt::ManualClock> clock;
    TestApp t;
};

const LogLine connected_line{"tiffelo_lib::net", spdlog::level::info, "verbonden met server"};
const LogLine refused_token_line{"tiffelo_lib::net", spdlog::level::warn, "token geweigerd, opnieuw aanmelden nodig"};

// "verbinding mislukt: " and the session's description of what failed.
void expect_failed_lines(const std::vector<LogLine>& lines, std::size_t count) {
    ASSERT_EQ(lines.size(), count);
    for (const auto& line : lines) {
        EXPECT_EQ(line.target, "tiffelo_lib::net") << line;
        EXPECT_EQ(line.level, spdlog::level::info) << line;
        EXPECT_TRUE(line.text.starts_with("verbinding mislukt: ")) << line;
        EXPECT_GT(line.text.size(), std::string("verbinding mislukt: ").size()) << line;
    }
}

// The bearer tokens of the WebSocket requests, in order.
std::vector<std::string> ws_tokens(TestServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests(Route::WebSocket)) out.push_back(r.header("authorization").value_or(""));
    return out;
}

// New credentials stored and the connection woken, as a registration does;
// returns once the loop has asked the server with them.
bool store_and_wake(TestApp& t, TestServer& server, const std::string& token) {
    t.core().settings.with([&](Settings& s) {
        s.org_code = "ABC-1";
        s.token = token;
    });
    t.core().conn_notify.fire();
    return testing::eventually([&] {
        auto tokens = ws_tokens(server);
        return std::find(tokens.begin(), tokens.end(), "Bearer " + token) != tokens.end();
    });
}

TEST(ConnectionLoop, RegistrationThroughThePageStartsTheSessionWithTheNewToken) {
    TestServer server;
    server.script(Route::Register, {200, {}, R"({"token":"tok-new","user":)" + user_body + R"(,"org":)" + org_body + "}"});
    LogCapture log;
    BridgeApp t;
    t.app->runtime().spawn(connection_loop(*t.app), "connection");

    auto answer = t.call("register", {{"serverUrl", server.base_url()}, {"code", "abc-1"}, {"name", "Sam"},
                                      {"email", "sam@x.nl"}, {"preference", "Thee"}});
    ASSERT_FALSE(answer.error) << *answer.error;
    EXPECT_NE(t.settings_file().find(R"("token": "tok-new")"), std::string::npos) << t.settings_file();

    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    peer->send_text(hello);
    ASSERT_TRUE(testing::eventually([&] { return t.app->events_named("tiffel://server").size() == 1; }));
    // Without a token the loop made no attempt: the first request carries the new one.
    EXPECT_EQ(ws_tokens(server), std::vector<std::string>{"Bearer tok-new"});
    EXPECT_TRUE(t.core().live.copy().connected);
    EXPECT_EQ(t.steps(), (std::vector<std::string>{"status", "status", "server"}));
    auto statuses = t.app->events_named("tiffel://status");
    EXPECT_NE(statuses.back().payload.find(R"("connected":true)"), std::string::npos);
    EXPECT_EQ(log.lines(), std::vector<LogLine>{connected_line});
}

TEST(ConnectionLoop, ARefusedTokenWarnsSignsOutAndWaitsForTheNextRegistration) {
    TestServer server;
    server.refuse_upgrades(Reply(401));
    auto settings = stored(server);
    LogCapture log;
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
    EXPECT_EQ(log.lines(), std::vector<LogLine>{refused_token_line});

    // The next credentials are used at once, and nothing was tried in between.
    server.accept_upgrades();
    ASSERT_TRUE(store_and_wake(t, server, "tok-2"));
    EXPECT_EQ(ws_tokens(server), (std::vector<std::string>{"Bearer tok-1", "Bearer tok-2"}));
    ASSERT_TRUE(log.wait_lines(2));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{refused_token_line, connected_line}));
}

TEST(ConnectionLoop, RefusalsRetryOnTheirOwnDelays) {
    struct Case {
        Reply refusal;
        std::vector<rt::Duration> waits;
        std::string flag;  // as the snapshot shows it
        bool logged;       // a failure is logged; a refusal for a reason is not
    } cases[] = {
        {Reply(403), {4s, 4s, 4s}, R"("pending":true,"unverified":false)", false},
        {Reply(403, {{"x-tiffel-reason", "unverified"}}), {2s, 2s, 2s}, R"("pending":false,"unverified":true)", false},
        {Reply(500), {1s, 2s, 4s, 8s, 16s, 30s, 30s}, R"("pending":false,"unverified":false)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        TestServer server;
        server.refuse_upgrades(c.refusal);
        LogCapture log;
        DrivenApp d(stored(server));
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            ASSERT_EQ(d.next_wait(), c.waits[i]) << "wait " << i;
            EXPECT_EQ(server.requests(Route::WebSocket).size(), i + 1);
            auto status = d.t.app->events_named("tiffel://status").back().payload;
            EXPECT_NE(status.find(c.flag), std::string::npos) << status;
            expect_failed_lines(log.lines(), c.logged ? i + 1 : 0);
            d.clock->advance_to_next();
            ASSERT_TRUE(server.wait_requests(Route::WebSocket, i + 2, 5s));
        }
    }
}

TEST(ConnectionLoop, AfterASessionTheLoopWaitsOneSecondAndSignOutStopsIt) {
    TestServer server;
    LogCapture log;
    DrivenApp d(stored(server));
    auto first = d.greeted_session(server);
    ASSERT_TRUE(first);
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
    EXPECT_FALSE(load_settings(*d.t.app).token);
    d.clock->advance_to_next();

    // After its wait the loop finds no token and tries nothing until credentials come.
    ASSERT_TRUE(store_and_wake(d.t, server, "tok-2"));
    EXPECT_EQ(ws_tokens(server), (std::vector<std::string>{"Bearer tok-1", "Bearer tok-1", "Bearer tok-2"}));
    ASSERT_TRUE(log.wait_lines(3));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{connected_line, connected_line, connected_line}));
}

TEST(ConnectionLoop, SignOutWhileWaitingEndsTheWaitAndNoAttemptFollows) {
    TestServer server;
    server.refuse_upgrades(Reply(500));
    LogCapture log;
    DrivenApp d(stored(server));
    ASSERT_EQ(d.next_wait(), rt::Duration(1s));
    sign_out(*d.t.app);
    ASSERT_TRUE(testing::eventually([&] { return d.clock->pending() == 0; }));  // the wait ended at once
    EXPECT_FALSE(load_settings(*d.t.app).token);
    EXPECT_EQ(d.t.steps(), (std::vector<std::string>{"status", "status", "main"}));

    ASSERT_TRUE(store_and_wake(d.t, server, "tok-2"));
    EXPECT_EQ(ws_tokens(server), (std::vector<std::string>{"Bearer tok-1", "Bearer tok-2"}));
    ASSERT_TRUE(log.wait_lines(2));
    expect_failed_lines(log.lines(), 2);
}

// A profile change that leaves the address unconfirmed ends the open session;
// the loop connects again after its one second and learns the refusal. A
// confirmed address leaves the session alone.
TEST(ConnectionLoop, AProfileChangeReconnectsOnlyForAnUnconfirmedAddress) {
    TestServer server;
    const std::string confirmed = R"({"id":"u1","name":"Kim","email":"k@x.nl","preference":"Thee","email_verified":true})";
    const std::string unconfirmed = R"({"id":"u1","name":"Kim","email":"new@x.nl","preference":"Thee","email_verified":false})";
    server.script_sequence(Route::UpdateProfile, {{200, {}, confirmed}, {200, {}, unconfirmed}});
    LogCapture log;
    DrivenApp d(stored(server));
    auto first = d.greeted_session(server);
    ASSERT_TRUE(first);

    auto kept = testing::run(d.t, update_profile(*d.t.app, {"Kim", "k@x.nl", "Thee"}));
    ASSERT_TRUE(kept);
    // Still the same session: a message sent on it is applied.
    first->send_text(R"({"type":"presence","online":["Sam","Kim"]})");
    ASSERT_TRUE(testing::eventually([&] { return d.t.core().live.copy().online.size() == 2; }));
    EXPECT_TRUE(d.t.core().live.copy().connected);

    server.refuse_upgrades(Reply(403, {{"x-tiffel-reason", "unverified"}}));
    auto changed = testing::run(d.t, update_profile(*d.t.app, {"Kim", "new@x.nl", "Thee"}));
    ASSERT_TRUE(changed);
    ASSERT_TRUE(first->wait_gone(5s));
    EXPECT_EQ(d.next_wait(), rt::Duration(1s));
    EXPECT_FALSE(d.t.core().live.copy().connected);
    d.clock->advance_to_next();
    ASSERT_TRUE(server.wait_requests(Route::WebSocket, 2, 5s));
    EXPECT_EQ(d.next_wait(), rt::Duration(2s));
    EXPECT_TRUE(d.t.core().live.copy().unverified);
    EXPECT_EQ(server.peers_accepted(), 1u);
    EXPECT_EQ(log.lines(), std::vector<LogLine>{connected_line});
}

}  // namespace
}  // namespace tiffelo::net
