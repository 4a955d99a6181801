// Applying server messages: the live state, and the order of the status
// event, the cup window and the forwarded message.

#include "app_fixture.hpp"
#include "core/server_msg.hpp"
#include "net/server_messages.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tiffelo::net {
namespace {

using testing::TestApp;

// The org and user texts spliced into hello frames and org_updated.
const char* const org_json = R"({"code":"ABC-1","name":"Kantoor","logo_url":null,"tune_url":null,"version":3})";
const char* const me_json = R"({"id":"u1","name":"Sam","email":"sam@x.nl","preference":"Koffie","email_verified":true})";

// you_voted decides whether a hello carrying this round opens the cup window.
std::string round_json(const std::string& id, bool voted) {
    return R"({"round_id":")" + id + R"(","initiator":"Alex","deadline_ms":1700000000000,"timeout_secs":60,"you_voted":)" +
           (voted ? "true" : "false") + "}";
}

// Without a round the "round" key is left out entirely rather than sent as null.
std::string hello(std::optional<std::string> round) {
    std::string text = std::string(R"({"type":"hello","me":)") + me_json + R"(,"org":)" + org_json +
                       R"(,"online":["Sam","Alex"])";
    if (round) text += R"(,"round":)" + *round;
    return text + "}";
}

// you_fetch, together with the declined round, decides whether a finished round opens the cup
// window.
std::string finished(const std::string& id, bool you_fetch) {
    return R"({"type":"round_finished","round_id":")" + id + R"(","fetcher":"Alex","you_fetch":)" +
           (you_fetch ? "true" : "false") + R"(,"orders":[]})";
}

// Seeds the state with round "r1", the id the finished-round cases compare against.
RoundStarted current_round() {
    return RoundStarted{"r1", "Alex", 1700000000000, 60, false};
}

// Each case seeds LiveState, applies one parsed frame, compares the recorded steps in order, and
// then checks the state. The table shows a hello resets pending, unverified and round but keeps
// declined_round. A round_started opens the cup even when already answered. A finished round
// clears declined_round in every case and skips the cup only when this user declined that exact id
// and someone else fetches. vote_count, error and pong are only forwarded, with no status event.
TEST(HandleServerMsg, ChangesTheLiveStateThenStatusThenCupThenForwards) {
    struct Case {
        const char* name;
        std::function<void(LiveState&)> before;
        std::string frame;
        std::vector<std::string> steps;
        std::function<void(const LiveState&)> after;
    };
    const std::vector<Case> cases = {
        {"hello without round while a round is current",
         [](LiveState& s) {
             s.pending = true;
             s.unverified = true;
             s.round = current_round();
             s.declined_round = "r0";
         },
         hello(std::nullopt), {"status", "server"},
         [](const LiveState& s) {
             EXPECT_TRUE(s.connected);
             EXPECT_FALSE(s.pending);
             EXPECT_FALSE(s.unverified);
             EXPECT_FALSE(s.round);
             EXPECT_EQ(s.declined_round, "r0");
             EXPECT_EQ(s.online, (std::vector<std::string>{"Sam", "Alex"}));
             ASSERT_TRUE(s.me);
             EXPECT_EQ(s.me->name, "Sam");
             ASSERT_TRUE(s.org);
             EXPECT_EQ(s.org->code, "ABC-1");
         }},
        {"hello with an unanswered round", [](LiveState&) {}, hello(round_json("r2", false)),
         {"status", "cup", "server"}, [](const LiveState& s) { EXPECT_EQ(s.round->round_id, "r2"); }},
        {"hello with an answered round", [](LiveState&) {}, hello(round_json("r2", true)), {"status", "server"},
         [](const LiveState& s) { EXPECT_TRUE(s.round->you_voted); }},
        {"presence", [](LiveState& s) { s.online = {"Old"}; }, R"({"type":"presence","online":["Kim"]})",
         {"status", "server"}, [](const LiveState& s) { EXPECT_EQ(s.online, std::vector<std::string>{"Kim"}); }},
        {"round started, already answered, replaces the round",
         [](LiveState& s) { s.round = current_round(); },
         R"({"type":"round_started","round_id":"r9","initiator":"Kim","deadline_ms":5,"timeout_secs":30,"you_voted":true})",
         {"status", "cup", "server"}, [](const LiveState& s) { EXPECT_EQ(s.round->round_id, "r9"); }},
        {"finished, declined here, someone else fetches",
         [](LiveState& s) {
             s.round = current_round();
             s.declined_round = "r1";
         },
         finished("r1", false), {"status", "server"},
         [](const LiveState& s) {
             EXPECT_FALSE(s.round);
             EXPECT_FALSE(s.declined_round);
         }},
        {"finished, declined here, this user fetches", [](LiveState& s) { s.declined_round = "r1"; },
         finished("r1", true), {"status", "cup", "server"},
         [](const LiveState& s) { EXPECT_FALSE(s.declined_round); }},
        {"finished, another round declined (ids compared exactly)", [](LiveState& s) { s.declined_round = "R1"; },
         finished("r1", false), {"status", "cup", "server"},
         [](const LiveState& s) { EXPECT_FALSE(s.declined_round); }},
        {"org updated", [](LiveState&) {}, std::string(R"({"type":"org_updated","org":)") + org_json + "}",
         {"status", "server"}, [](const LiveState& s) { EXPECT_EQ(s.org->version, 3); }},
        {"vote count", [](LiveState&) {}, R"({"type":"vote_count","round_id":"r1","yes":1,"answered":2,"online":3})",
         {"server"}, [](const LiveState&) {}},
        {"error", [](LiveState&) {}, R"({"type":"error","message":"nee"})", {"server"}, [](const LiveState&) {}},
        {"pong", [](LiveState&) {}, R"({"type":"pong"})", {"server"}, [](const LiveState&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app per case keeps steps and state from leaking between rows.
        TestApp t;
        t.core().live.with(c.before);
        auto msg = read_server_msg(c.frame);
        // Streams the parse error so a bad frame in the table says why.
        ASSERT_TRUE(msg) << msg.error().text();
        handle_server_msg(*t.app, std::move(*msg));
        EXPECT_EQ(t.steps(), c.steps);
        c.after(t.core().live.copy());
    }
}

// The forwarded payload is written again from the parsed message, not passed through. The unknown
// keys "extra" and "more" disappear, and "type" comes first.
TEST(HandleServerMsg, ForwardsTheMessageWrittenAgainWithoutUnknownKeys) {
    TestApp t;
    auto msg = read_server_msg(R"({"extra":[1,2],"type":"presence","online":["Kim"],"more":null})");
    ASSERT_TRUE(msg);
    handle_server_msg(*t.app, std::move(*msg));
    auto server = t.app->events_named("tiffel://server");
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(server[0].payload, R"({"type":"presence","online":["Kim"]})");
    // The snapshot that went first already shows the change.
    auto status = t.app->events_named("tiffel://status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].payload.find(R"("online":["Kim"])"), std::string::npos);
}

// fail_events makes every event emission fail. Even so, the presence change still lands in the
// live state. emit_server_msg reports the failure with false and succeeds again once emissions are
// re-enabled.
TEST(HandleServerMsg, AFailedForwardChangesNothingElse) {
    TestApp t;
    t.app->fail_events(true);
    auto msg = read_server_msg(R"({"type":"presence","online":["Kim"]})");
    ASSERT_TRUE(msg);
    handle_server_msg(*t.app, std::move(*msg));
    EXPECT_EQ(t.core().live.copy().online, std::vector<std::string>{"Kim"});
    EXPECT_FALSE(emit_server_msg(*t.app, ServerMsg(ServerMsg::Pong{})));
    t.app->fail_events(false);
    EXPECT_TRUE(emit_server_msg(*t.app, ServerMsg(ServerMsg::Error{"mislukt"})));
    EXPECT_EQ(t.app->events_named("tiffel://server").back().payload, R"({"type":"error","message":"mislukt"})");
}

}  // namespace
}  // namespace tiffelo::net
