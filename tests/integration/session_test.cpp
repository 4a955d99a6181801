// The WebSocket session against the local test server, over real sockets:
// every way a session can end, the upgrade request, pings, frames and the
// queue of client messages.

#include "core/log.hpp"
#include "net/account.hpp"
#include "net/session.hpp"
#include "net/session_internal.hpp"
#include "runtime/clock.hpp"
#include "support.hpp"
#include "test_server.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <sstream>

namespace tiffelo::net {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::Reply;
using testing::Route;
using testing::TestApp;
using testing::TestServer;
using Outcome = Result<void, SessionError>;

// Maps an outcome to the name of its SessionError alternative by variant index, so the array order
// must follow the order of the alternatives; a success gives "ok".
std::string kind(const Outcome& outcome) {
    if (outcome) return "ok";
    static const char* names[] = {"Unauthorized", "Pending", "Unverified", "Failed"};
    return names[outcome.error().value.index()];
}

// Starts a session on the app's runtime and hands its outcome back through a future the test
// thread can wait on. Without limits it calls the short run_session form; with limits it also
// passes a conn_notify notification, the runtime's clock and the limits.
std::future<Outcome> start_session(TestApp& t, std::string url, std::string token,
                                   std::optional<SessionLimits> limits = std::nullopt) {
    // The promise is shared with the coroutine, so it stays alive until set_value runs, whatever
    // the test thread does with its future.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    auto task = [](shell::App& app, std::string url, std::string token, std::optional<SessionLimits> limits,
                   std::shared_ptr<std::promise<Outcome>> done) -> boost::asio::awaitable<void> {
        if (limits) {
            auto woken = core(app).conn_notify.notified();
            auto session = run_session(app, std::move(url), std::move(token), std::move(woken),
                                       app.runtime().clock(), *limits);
            auto outcome = co_await std::move(session);
            done->set_value(std::move(outcome));
            co_return;
        }
        auto session = run_session(app, std::move(url), std::move(token));
        auto outcome = co_await std::move(session);
        done->set_value(std::move(outcome));
    };
    t.app->runtime().spawn(task(*t.app, std::move(url), std::move(token), limits, promise), "session");
    return future;
}

// Gives the text of a Failed outcome, or a marker for success or for another kind, so the timeout
// message can be checked.
std::string failure_text(const Outcome& outcome) {
    if (outcome) return "<success>";
    const auto* failed = std::get_if<SessionError::Failed>(&outcome.error().value);
    return failed ? failed->text : "<not Failed>";
}

std::string finish(std::future<Outcome>& session) {
    // Waits up to 10 s of real time; a session that has not ended yields "still running", so the
    // expectation fails with a readable value instead of hanging.
    if (session.wait_for(10s) != std::future_status::ready) return "still running";
    return kind(session.get());
}

bool connected(TestApp& t) {
    // True while server_tx holds a sender; the tests expect it set while a session is open and
    // cleared once the session ends.
    return t.core().server_tx.with([](const auto& tx) { return tx.has_value(); });
}

// A server hello for one user and one org; receiving it is what the tests use to make
// live.connected true.
const std::string hello =
    R"({"type":"hello","me":{"id":"u1","name":"Sam","email":"s@x.nl","preference":"Thee","email_verified":true},)"
    R"("org":{"code":"ABC-1","name":"Kantoor","logo_url":null,"tune_url":null,"version":1},"online":["Sam"]})";

// The table pins the refusal rule: 401 is Unauthorized. A 403 is Unverified only when the first
// x-tiffel-reason header, whatever the case of its name, has exactly the value unverified; any
// other 403 is Pending. Any other status, such as 404 or 500, is Failed even with that header.
TEST(Session, RefusedUpgradesAreClassifiedByStatusAndReason) {
    struct Case {
        int status;
        testing::Headers headers;
        std::string expected;
    } cases[] = {
        {401, {}, "Unauthorized"},
        {403, {}, "Pending"},
        {403, {{"x-tiffel-reason", "unverified"}}, "Unverified"},
        {403, {{"X-Tiffel-Reason", "unverified"}}, "Unverified"},
        {403, {{"x-tiffel-reason", "Unverified"}}, "Pending"},
        {403, {{"x-tiffel-reason", "unverified, please"}}, "Pending"},
        {403, {{"x-tiffel-reason", "other"}, {"x-tiffel-reason", "unverified"}}, "Pending"},
        {403, {{"x-tiffel-reason", "unverified"}, {"x-tiffel-reason", "other"}}, "Unverified"},
        {404, {}, "Failed"},
        {500, {{"x-tiffel-reason", "unverified"}}, "Failed"},
    };
    for (const auto& c : cases) {
        // The trace shows only the first header's value, which is the one the rule looks at.
        SCOPED_TRACE(std::to_string(c.status) + " " + (c.headers.empty() ? "" : c.headers[0].second));
        // A fresh server and app for each case, so one case's refusal and state cannot reach the
        // next.
        TestServer server;
        server.refuse_upgrades(Reply(c.status, c.headers, R"({"error":"nee"})"));
        TestApp t;
        auto session = start_session(t, server.ws_url(), "tok");
        EXPECT_EQ(finish(session), c.expected);
        // A refused upgrade must leave no sender behind.
        EXPECT_FALSE(connected(t));
    }
}

TEST(Session, TheUpgradeCarriesTheTokenAndNothingElseOfOurs) {
    TestServer server;
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok-1");
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    auto requests = server.requests(Route::WebSocket);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.target, "/api/ws");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
    // Exactly one authorization header, so a second copy fails here even when the first one is
    // right.
    EXPECT_EQ(r.count("authorization"), 1u);
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(r.header("sec-websocket-version"), "13");
    // Headers the client must leave out of the upgrade request.
    for (auto name : {"user-agent", "origin", "sec-websocket-protocol", "sec-websocket-extensions", "accept"})
        EXPECT_FALSE(r.header(name)) << name;
    // Closing from the server side is what lets the session end with ok.
    peer->send_close();
    EXPECT_EQ(finish(session), "ok");
}

TEST(Session, FailsBeforeAnyTrafficForABadTokenOrAddress) {
    struct Case {
        std::string url;
        std::string token;
        std::string expected;
    };
    TestServer server;
    const Case cases[] = {
        {server.ws_url(), "t\xc3\xa9st", "Unauthorized"},
        {server.ws_url(), "line\nbreak", "Unauthorized"},
        {"ws://", "tok", "Failed"},
        {"not a url", "tok", "Failed"},
        {"http://127.0.0.1:" + std::to_string(server.port()) + "/api/ws", "tok", "Failed"},
        {"ws://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/ws", "tok", "Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.token);
        TestApp t;
        auto session = start_session(t, c.url, c.token);
        EXPECT_EQ(finish(session), c.expected);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(Session, EveryWayAnOpenSessionEnds) {
    struct Case {
        const char* name;
        std::function<void(testing::WsPeer&, TestApp&)> act;
        std::string expected;
    } cases[] = {
        {"close frame", [](auto& peer, auto&) { peer.send_close(); }, "ok"},
        {"broken off without close", [](auto& peer, auto&) { peer.break_off(); }, "Failed"},
        {"text that is not UTF-8", [](auto& peer, auto&) { peer.send_invalid_utf8(); }, "Failed"},
        {"no sender left",
         [](auto&, TestApp& t) { t.core().server_tx.with([](auto& tx) { tx.reset(); }); }, "ok"},
        {"conn_notify fired", [](auto&, TestApp& t) { t.core().conn_notify.fire(); }, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A manual clock keeps the 30 s ping timer from firing on its own, so during act the only
        // thing that changes the session is the case's own step.
        auto clock = std::make_shared<rt::ManualClock>();
        TestServer server;
        TestApp t({}, rt::RuntimeOptions{.threads = 2, .clock = clock});
        auto session = start_session(t, server.ws_url(), "tok");
        auto peer = server.next_peer();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->wait_frames(1, 5s));  // the first ping: the session is open
        // The next ping's timer is set: the first ping's write has completed
        // and the session waits in its loop.
        ASSERT_TRUE(clock->wait_for_pending(1, 5000ms));
        // Checked before act, so the expectation afterwards shows that the session's end cleared
        // the sender.
        ASSERT_TRUE(connected(t));
        c.act(*peer, t);
        EXPECT_EQ(finish(session), c.expected);
        EXPECT_FALSE(connected(t));
        // After any kind of ending, sending a client message must fail rather than queue for a
        // session that is gone.
        auto sent = send_to_server(*t.app, ClientMsg(ClientMsg::StartRound{}));
        EXPECT_FALSE(sent);
        EXPECT_EQ(not_connected_text, "Geen verbinding met de tiffelserver");
    }
}

TEST(Session, AFiringWhileConnectingEndsTheSession) {
    TestServer server;
    // Reply::never makes the server keep the upgrade request unanswered, so the session stays in
    // its opening step.
    server.refuse_upgrades(Reply::never());
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok");
    // Waiting for the recorded upgrade request makes the firing land while the session is
    // connecting, not before it started.
    ASSERT_TRUE(server.wait_requests(Route::WebSocket, 1, 5s));
    t.core().conn_notify.fire();
    // Being told to stop counts as success, not as a failure.
    EXPECT_EQ(finish(session), "ok");
}

TEST(Session, PingsAtOnceAndEveryThirtySeconds) {
    auto clock = std::make_shared<rt::ManualClock>();
    TestServer server;
    TestApp t({}, rt::RuntimeOptions{.threads = 2, .clock = clock});
    auto session = start_session(t, server.ws_url(), "tok");
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    // The first ping goes out as soon as the session opens, before the clock has moved.
    ASSERT_TRUE(peer->wait_frames(1, 5s));
    EXPECT_EQ(peer->frames()[0].data, R"({"type":"ping"})");
    // The next ping's timer must be registered before advancing; otherwise the advance would pass
    // before the timer exists.
    ASSERT_TRUE(clock->wait_for_pending(1, 5000ms));
    // 29 s of manual time stays short of the 30 s interval, and the 200 ms real-time wait shows no
    // second frame.
    clock->advance(29s);
    EXPECT_FALSE(peer->wait_frames(2, 200ms));
    // The last second brings the total to 30 s and releases the second ping.
    clock->advance(1s);
    ASSERT_TRUE(peer->wait_frames(2, 5s));
    EXPECT_EQ(peer->frames()[1].data, R"({"type":"ping"})");
    EXPECT_EQ(peer->frames()[1].kind, Frame::Kind::Text);
    peer->send_close();
    EXPECT_EQ(finish(session), "ok");
}

TEST(Session, QueuedMessagesReachTheServerInOrderEvenBeforeHello) {
    TestServer server;
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok");
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    // Once connected holds, the sender exists, so the sends below queue into the open session
    // without any hello.
    ASSERT_TRUE(testing::eventually([&] { return connected(t); }));
    ASSERT_TRUE(send_to_server(*t.app, ClientMsg(ClientMsg::Vote{"r1", true, "Thee"})));
    ASSERT_TRUE(send_to_server(*t.app, ClientMsg(ClientMsg::StartRound{})));
    ASSERT_TRUE(send_to_server(*t.app, ClientMsg(ClientMsg::Vote{"r1", false, std::nullopt})));
    // Four frames are the three messages plus the first ping, which may arrive before or between
    // them; pings are filtered out before comparing.
    ASSERT_TRUE(peer->wait_frames(4, 5s));
    std::vector<std::string> texts;
    for (const auto& f : peer->frames())
        if (f.data != R"({"type":"ping"})") texts.push_back(f.data);
    // The order must match the send order, and a vote without a preference is sent without that
    // field.
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"type":"vote","round_id":"r1","yes":true,"preference":"Thee"})",
                                               R"({"type":"start_round"})",
                                               R"({"type":"vote","round_id":"r1","yes":false})"}));
    EXPECT_FALSE(t.core().live.copy().connected);  // no hello yet
    peer->send_text(hello);
    // Only the hello makes live.connected true.
    ASSERT_TRUE(testing::eventually([&] { return t.core().live.copy().connected; }));
    peer->send_close();
    EXPECT_EQ(finish(session), "ok");
}

TEST(Session, AppliesMessagesDropsUnreadableOnesAndIgnoresBinary) {
    std::ostringstream logged;
    // Logs go to a string for the checks at the end; Restore puts the stdout sink back even when
    // an ASSERT leaves the test early.
    log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
    struct Restore {
        ~Restore() { log::set_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>()}); }
    } restore;
    TestServer server;
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok");
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    peer->send_text(hello);
    // Each of these three frames carries a pong followed by extra text; the log count further down
    // expects exactly two frames of this test to be dropped as unreadable.
    peer->send_text("{\"type\":\"pong\"}\n");
    peer->send_text(R"({"type":"pong"}{"type":"pong"})");
    peer->send_text(R"({"type":"pong"} "secret-token-123")");
    // A binary frame must change nothing, even with a valid hello inside.
    peer->send_binary(hello);
    peer->send_text(R"({"type":"presence","online":["Sam","Kim"]})");
    // Three server events show that the frames up to the presence have been applied.
    ASSERT_TRUE(testing::eventually([&] { return t.app->events_named("tiffel://server").size() == 3; }));
    // The presence list replaces the online list that came with the hello.
    EXPECT_EQ(t.core().live.copy().online, (std::vector<std::string>{"Sam", "Kim"}));
    EXPECT_EQ(t.steps(), (std::vector<std::string>{"status", "server", "server", "status", "server"}));
    EXPECT_TRUE(connected(t));

    peer->send_close();
    EXPECT_EQ(finish(session), "ok");
    spdlog::default_logger()->flush();
    auto log_text = logged.str();
    EXPECT_NE(log_text.find("verbonden met server"), std::string::npos);
    std::size_t unreadable = 0;
    // Counts every occurrence by searching again from one past the last hit.
    for (auto at = log_text.find("onbekend bericht: "); at != std::string::npos;
         at = log_text.find("onbekend bericht: ", at + 1))
        ++unreadable;
    EXPECT_EQ(unreadable, 2u);
    EXPECT_EQ(log_text.find("secret-token-123"), std::string::npos);  // the frame itself is never logged
}

TEST(Session, TlsWithATrustedCertificate) {
    const auto& pki = testing::trusted_pki();
    TestServer server(&pki);
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok");
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->wait_frames(1, 5s));
    peer->send_text(hello);
    ASSERT_TRUE(testing::eventually([&] { return t.core().live.copy().connected; }));
    peer->send_close();
    EXPECT_EQ(finish(session), "ok");
}

TEST(Session, ACertificateTheClientDoesNotTrustFails) {
    // Called only for its effect: SSL_CERT_FILE names the trusted CA, not the CA that signed this
    // server's certificate.
    testing::trusted_pki();
    auto other = testing::TestPki::make();
    TestServer server(&other);
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok");
    EXPECT_EQ(finish(session), "Failed");
    // The TLS handshake fails before the upgrade, so the server never accepts a WebSocket.
    EXPECT_EQ(server.peers_accepted(), 0u);
}

}  // namespace
}  // namespace tiffelo::net

namespace tiffelo::net {
namespace {

// A certificate from a trusted CA that names another host.
TEST(Session, ACertificateForAnotherHostFails) {
    const auto& trusted = testing::trusted_pki();
    auto elsewhere = testing::TestPki::make("DNS:elsewhere.test");
    // Both CAs go into one bundle, so the chain is trusted and only the host name in the
    // certificate is wrong.
    auto bundle = elsewhere.dir / "bundle.pem";
    std::system(("cat " + trusted.ca_cert.string() + " " + elsewhere.ca_cert.string() + " > " + bundle.string()).c_str());
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    TestServer server(&elsewhere);
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok");
    auto result = finish(session);
    // An HTTPS org lookup to the same server must fail on the same check.
    auto org = testing::run(t, lookup_org(server.base_url(), "abc"));
    ::setenv("SSL_CERT_FILE", trusted.ca_cert.c_str(), 1);
    EXPECT_EQ(result, "Failed");
    EXPECT_EQ(server.peers_accepted(), 0u);
    EXPECT_FALSE(org);
}

}  // namespace
}  // namespace tiffelo::net

namespace tiffelo::net {
namespace {

// The cup window's monitor query waits for the ui thread; with the ui thread
// held, the session is stuck inside handle_server_msg when the firing lands.
TEST(Session, AFiringWhileAMessageIsAppliedEndsTheSessionAfterIt) {
    auto clock = std::make_shared<rt::ManualClock>();
    TestServer server;
    TestApp t({}, rt::RuntimeOptions{.threads = 2, .clock = clock});
    auto session = start_session(t, server.ws_url(), "tok");
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    // The first ping has been written and the next ping's timer is set before the message arrives.
    ASSERT_TRUE(clock->wait_for_pending(1, 5000ms));

    std::promise<void> release;
    auto held = release.get_future().share();
    // Until release is set, this posted task keeps the ui thread busy.
    t.app->post_ui([held] { held.wait(); });
    peer->send_text(
        R"({"type":"round_started","round_id":"r1","initiator":"Kim","deadline_ms":5,"timeout_secs":30,"you_voted":false})");
    // The round is stored before the session blocks on the ui thread, so this marks the session as
    // inside the message.
    ASSERT_TRUE(testing::eventually([&] { return t.core().live.copy().round.has_value(); }));
    t.core().conn_notify.fire();
    // The session cannot end while the message is still being applied.
    EXPECT_EQ(session.wait_for(100ms), std::future_status::timeout);  // still applying the message
    release.set_value();
    EXPECT_EQ(finish(session), "ok");
    // The cup step and the message's server step both happen, so the firing did not cut the
    // message short.
    EXPECT_EQ(t.steps(), (std::vector<std::string>{"status", "cup", "server"}));
}

}  // namespace
}  // namespace tiffelo::net

namespace tiffelo::net {
namespace {

// Once the server's close frame has been read the session ends with success,
// at once, whatever the server does with the client's close reply; the
// socket goes at the latest when the closing limit has passed.
TEST(Session, AServersCloseFrameEndsTheSessionWithSuccess) {
    // A 2 s closing limit keeps the silent case short; the check below waits up to 10 s for the
    // socket to go.
    const SessionLimits limits{std::chrono::seconds(2)};
    struct Case {
        const char* name;
        testing::AfterUpgrade mode;
    } cases[] = {
        {"close frame, then a reset", testing::AfterUpgrade::CloseThenReset},
        {"close frame, then silence", testing::AfterUpgrade::CloseThenSilence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream logged;
        log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
        TestServer server;
        server.after_upgrade(c.mode);
        TestApp t;
        auto session = start_session(t, server.ws_url(), "tok", limits);
        EXPECT_EQ(finish(session), "ok");
        // The server counts the client's masked close reply, read after its own close frame.
        ASSERT_TRUE(server.wait_close_replies(1, 5s)) << "the client answers the close frame";
        EXPECT_FALSE(connected(t));
        if (c.mode == testing::AfterUpgrade::CloseThenSilence) {
            // The session did not wait for the silent server; the socket goes after the limit.
            EXPECT_FALSE(server.wait_clients_closed(1, 0ms));
            EXPECT_TRUE(server.wait_clients_closed(1, 10s));
        }
        spdlog::default_logger()->flush();
        // Neither mode may log a failure.
        EXPECT_EQ(logged.str().find("mislukt"), std::string::npos) << logged.str();
        log::set_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>()});
    }
}

TEST(Session, TheLimitsAreTheWebSocketLibrarysSuggestedOnes) {
    namespace websocket = boost::beast::websocket;
    // The default step equals the handshake timeout that Beast suggests for the client role.
    EXPECT_EQ(SessionLimits{}.step,
              websocket::stream_base::timeout::suggested(boost::beast::role_type::client).handshake_timeout);
}

// A server that takes the connection but never completes TLS or the upgrade:
// the attempt fails once the step's limit has passed.
TEST(Session, AStalledOpeningFailsAfterItsLimit) {
    // A 200 ms step. Each case stalls at a different point, either before anything is read or
    // after the upgrade is read, with and without TLS.
    const SessionLimits limits{std::chrono::milliseconds(200)};
    const auto& pki = testing::trusted_pki();
    struct Case {
        const char* name;
        bool tls;
        bool never_read;  // else the upgrade request is read and never answered
    } cases[] = {
        {"upgrade read, never answered", false, false},
        {"connection never read", false, true},
        {"TLS handshake never answered", true, true},
        {"TLS upgrade read, never answered", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.tls ? &pki : nullptr);
        if (c.never_read)
            server.stall_connections();
        else
            server.refuse_upgrades(Reply::never());
        TestApp t;
        // Real time is measured to check that the attempt lasted at least one step.
        const auto started = std::chrono::steady_clock::now();
        auto session = start_session(t, server.ws_url(), "tok", limits);
        ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
        const auto took = std::chrono::steady_clock::now() - started;
        auto outcome = session.get();
        EXPECT_EQ(kind(outcome), "Failed");
        // The failure text must name a timeout, which tells it apart from a refused or broken
        // connection.
        EXPECT_NE(failure_text(outcome).find("timeout"), std::string::npos) << failure_text(outcome);
        EXPECT_GE(took, limits.step);
        EXPECT_FALSE(connected(t));
    }
}

// The limits end at the upgrade: an open session outlives them many times.
TEST(Session, NoLimitOnceTheSessionIsOpen) {
    // A 50 ms step; the open session is then left alone for six of them.
    const SessionLimits limits{std::chrono::milliseconds(50)};
    TestServer server;
    TestApp t;
    auto session = start_session(t, server.ws_url(), "tok", limits);
    auto peer = server.next_peer();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(testing::eventually([&] { return connected(t); }));
    std::this_thread::sleep_for(limits.step * 6);  // the thing under test is a span of time
    // After 300 ms, six times the step, the session is still running.
    EXPECT_EQ(session.wait_for(0s), std::future_status::timeout);
    peer->send_text(hello);
    ASSERT_TRUE(testing::eventually([&] { return t.core().live.copy().connected; }));
    peer->send_close();
    EXPECT_EQ(finish(session), "ok");
}

}  // namespace
}  // namespace tiffelo::net
