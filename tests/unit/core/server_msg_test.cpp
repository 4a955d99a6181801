/*
 * Checks reading and writing of server messages through probe::run with the kind "server_msg",
 * which gives "ok " with the message written back or "err " with the error. A message is either an
 * object whose "type" key, placed anywhere, picks the variant while the other keys fill its
 * fields, or an array holding the tag and then each field in declared order. Written messages put
 * type first and then the fields in declared order. The tables cover every variant, the array
 * form, tag and syntax errors with positions, field errors without them, and the u32 range. The
 * plain tests cover the nesting limit, writing built messages and the records a read message
 * holds.
 */
#include "core/server_msg.hpp"
#include "fuzz/probe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tiffelo {
namespace {

// "ok " and the message written again, or "err " and the error text.
std::string outcome(std::string_view text) { return *probe::run("server_msg", text); }

struct Case {
    std::string text;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class ServerMsgRead : public testing::TestWithParam<Case> {};

TEST_P(ServerMsgRead, ReadsAndWritesAgain) { EXPECT_EQ(outcome(GetParam().text), GetParam().expected); }

// The accepted tags in declared order, appended to every unknown-variant message. Matching is
// case-sensitive, so Pong is unknown too.
constexpr std::string_view variants =
    "expected one of `hello`, `presence`, `round_started`, `vote_count`, `round_finished`, `org_updated`, "
    "`error`, `pong`";

// type may come anywhere, unknown keys such as note are skipped whatever they hold, and the output
// puts type first. A field error, such as yes being -1, carries no position, unlike errors in the
// tag or the syntax. An absent fetcher is written as null, and an extra key inside an order is
// dropped.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, ServerMsgRead, testing::Values(
    Case{R"({ "online": 5, "type": "vote_count", "note": [1, {"a": null}], "round_id": "r-17", "yes": 3, "answered": 4 })",
         R"(ok {"type":"vote_count","round_id":"r-17","yes":3,"answered":4,"online":5})"},
    Case{R"({ "online": 5, "type": "vote_count", "note": [1, {"a": null}], "round_id": "r-17", "yes": -1, "answered": 4 })",
         "err invalid value: integer `-1`, expected u32"},
    Case{R"({"type":"round_finished","round_id":"r-18","you_fetch":false,"orders":[{"preference":"Thee","name":"Alex","extra":true}]})",
         R"(ok {"type":"round_finished","round_id":"r-18","fetcher":null,"you_fetch":false,"orders":[{"name":"Alex","preference":"Thee"}]})"}));

// The three records are already in written form, so they come back unchanged. round.substr(1)
// drops the opening brace so that the round's fields can follow the type key.
const std::string me = R"({"id":"u1","name":"Sam","email":"s@x.nl","preference":"Koffie","email_verified":true})";
const std::string org = R"({"code":"ABC-1234","name":"Kantoor","logo_url":null,"tune_url":"https://t/x.mp3","version":7})";
const std::string round = R"({"round_id":"r1","initiator":"Sam","deadline_ms":1700000000000,"timeout_secs":60,"you_voted":false})";

// Each variant appears once. pong drops every other key, error keeps its escapes, and an order
// given as a two-element array is written back as an object.
INSTANTIATE_TEST_SUITE_P(EveryVariant, ServerMsgRead, testing::ValuesIn(std::vector<Case>{
    // hello with and without a round; "round": null is the same as no round
    {std::string(R"({"type":"hello","me":)" + me + R"(,"org":)" + org + R"(,"online":["Sam","Kim"],"round":)" + round + "}"),
     std::string(R"(ok {"type":"hello","me":)" + me + R"(,"org":)" + org + R"(,"online":["Sam","Kim"],"round":)" + round + "}")},
    {std::string(R"({"round":null,"type":"hello","me":)" + me + R"(,"org":)" + org + R"(,"online":[]})"),
     std::string(R"(ok {"type":"hello","me":)" + me + R"(,"org":)" + org + R"(,"online":[]})")},
    {R"({"online":[],"type":"presence"})", R"(ok {"type":"presence","online":[]})"},
    {std::string(R"({"type":"round_started",)" + round.substr(1)), std::string(R"(ok {"type":"round_started",)" + round.substr(1))},
    {std::string(R"({"type":"org_updated","org":)" + org + "}"), std::string(R"(ok {"type":"org_updated","org":)" + org + "}")},
    {R"({"message":"Te laat \"x\"\n","type":"error"})", R"(ok {"type":"error","message":"Te laat \"x\"\n"})"},
    {R"({"type":"pong","x":1,"y":{"z":[]}})", R"(ok {"type":"pong"})"},
    {R"({"type":"round_finished","round_id":"r","fetcher":"Kim","you_fetch":true,"orders":[["Kim","Thee"]]})",
     R"(ok {"type":"round_finished","round_id":"r","fetcher":"Kim","you_fetch":true,"orders":[{"name":"Kim","preference":"Thee"}]})"},
}));

// The tag comes first and the fields follow in declared order; lengths count only the fields. Too
// few fields name the variant and its field count, while too many are counted in full. hello may
// leave out its last field, round, but not online. Variants that carry a whole record name that
// record's struct, and orders accept the two-element form of Order.
INSTANTIATE_TEST_SUITE_P(ArrayForm, ServerMsgRead, testing::Values(
    Case{R"(["vote_count","r-17",3,4,5])", R"(ok {"type":"vote_count","round_id":"r-17","yes":3,"answered":4,"online":5})"},
    Case{R"(["vote_count","r-17",3])", "err invalid length 2, expected struct variant ServerMsg::VoteCount with 4 elements"},
    Case{R"(["vote_count","r-17",3,4,5,6])", "err invalid length 5, expected 4 elements in sequence"},
    Case{R"(["presence"])", "err invalid length 0, expected struct variant ServerMsg::Presence with 1 element"},
    Case{R"(["error","a","b"])", "err invalid length 2, expected 1 element in sequence"},
    Case{R"(["pong"])", R"(ok {"type":"pong"})"},
    Case{R"(["pong",1])", "err invalid length 1, expected 0 elements in sequence"},
    Case{R"(["hello",["u","n","e","p",false],["C","N",null,null,1],[]])",
         R"(ok {"type":"hello","me":{"id":"u","name":"n","email":"e","preference":"p","email_verified":false},"org":{"code":"C","name":"N","logo_url":null,"tune_url":null,"version":1},"online":[]})"},
    Case{R"(["hello",["u","n","e","p",false],["C","N",null,null,1]])", "err invalid length 2, expected struct variant ServerMsg::Hello with 4 elements"},
    Case{R"(["round_finished","r",null,false])", "err invalid length 3, expected struct RoundFinished with 4 elements"},
    Case{R"(["round_started","r","i",1,2])", "err invalid length 4, expected struct RoundStarted with 5 elements"},
    Case{R"({"type":"round_finished","round_id":"r","you_fetch":false,"orders":[["A"]]})", "err invalid length 1, expected struct Order with 2 elements"},
    Case{R"({"type":"round_finished","round_id":"r","you_fetch":false,"orders":[["A","B","C"]]})", "err invalid length 3, expected 2 elements in sequence"},
    Case{"[]", "err missing field `type` at line 1 column 2"}));

// Tag and syntax errors carry positions. In {"type":"vote"} the column is 14, the closing quote of
// vote. A top level that is not an object fails with its own type; "-0" counts as a floating
// point. Whitespace around the message is fine but a second message is not. A skipped value must
// still parse, as 1e400 shows, and keys are compared after their escapes are resolved.
INSTANTIATE_TEST_SUITE_P(EnvelopeFailures, ServerMsgRead, testing::Values(
    Case{R"({"type":"vote"})", "err unknown variant `vote`, " + std::string(variants) + " at line 1 column 14"},
    Case{R"({"type":"Pong"})", "err unknown variant `Pong`, " + std::string(variants) + " at line 1 column 14"},
    Case{R"({"type":"hello","type":"hello"})", "err duplicate field `type` at line 1 column 22"},
    Case{R"({"round_id":"r"})", "err missing field `type` at line 1 column 16"},
    Case{R"({"type":3})", "err invalid type: integer `3`, expected variant identifier at line 1 column 9"},
    Case{R"({"type":null})", "err invalid type: null, expected variant identifier at line 1 column 12"},
    Case{"null", "err invalid type: null, expected internally tagged enum ServerMsg at line 1 column 4"},
    Case{R"("a\"b")", "err invalid type: string \"a\\\"b\", expected internally tagged enum ServerMsg at line 1 column 6"},
    Case{"true", "err invalid type: boolean `true`, expected internally tagged enum ServerMsg at line 1 column 4"},
    Case{"-12", "err invalid type: integer `-12`, expected internally tagged enum ServerMsg at line 1 column 3"},
    Case{"-0", "err invalid type: floating point `-0.0`, expected internally tagged enum ServerMsg at line 1 column 2"},
    Case{"2.5e3", "err invalid type: floating point `2500.0`, expected internally tagged enum ServerMsg at line 1 column 5"},
    Case{"{\"type\":\"pong\"}\n  {\"type\":\"pong\"}", "err trailing characters at line 2 column 3"},
    Case{"\r\n\t {\"type\":\"pong\"} \n", R"(ok {"type":"pong"})"},
    Case{R"({"type":"pong","x":1e400})", "err number out of range at line 1 column 24"},
    Case{R"({"type":"pong" "x":1})", "err expected `,` or `}` at line 1 column 16"},
    Case{R"({"type":"pong","x":tru})", "err expected ident at line 1 column 23"},
    Case{R"({"type":"po)", "err EOF while parsing a string at line 1 column 11"},
    Case{"", "err EOF while parsing a value at line 1 column 0"},
    Case{R"({"typ\u0065":"pong"})", R"(ok {"type":"pong"})"}));

// Fields are matched in the order their keys appear, so in the hello case with "round":[] the
// round error comes before the wrong value of me is seen. A repeated optional key fails even when
// the first one held null. Nested records and orders keep their own type and length checks.
INSTANTIATE_TEST_SUITE_P(FieldFailures, ServerMsgRead, testing::Values(
    Case{R"({"type":"round_finished","round_id":"r"})", "err missing field `you_fetch`"},
    // the fields are read before the rest of the text is looked at
    Case{R"({"type":"vote_count","round_id":"r"} x)", "err missing field `yes`"},
    Case{R"({"type":"hello"})", "err missing field `me`"},
    Case{R"({"type":"hello","me":{"name":"n","email":"e","preference":"p","email_verified":true}})", "err missing field `id`"},
    Case{R"({"type":"hello","round":null,"round":null})", "err duplicate field `round`"},
    Case{R"({"type":"round_finished","round_id":"r","fetcher":null,"fetcher":"A"})", "err duplicate field `fetcher`"},
    Case{R"({"type":"round_finished","round_id":"r","you_fetch":false,"orders":null})", "err invalid type: null, expected a sequence"},
    Case{R"({"type":"round_finished","round_id":"r","you_fetch":false,"orders":[1]})", "err invalid type: integer `1`, expected struct Order"},
    Case{R"({"type":"round_finished","round_id":"r","you_fetch":false,"orders":[{"name":"A","name":"B"}]})", "err duplicate field `name`"},
    Case{R"({"type":"round_finished","round_id":"r","you_fetch":false,"orders":[{"name":"A"}]})", "err missing field `preference`"},
    Case{R"({"type":"round_finished","round_id":"r","you_fetch":"no","orders":[]})", "err invalid type: string \"no\", expected a boolean"},
    Case{R"({"type":"presence","online":["a",2]})", "err invalid type: integer `2`, expected a string"},
    Case{R"({"type":"presence","online":{}})", "err invalid type: map, expected a sequence"},
    Case{R"({"type":"hello","round":[],"me":1})", "err invalid length 0, expected struct RoundStarted with 5 elements"},
    Case{R"({"type":"org_updated","org":"x"})", "err invalid type: string \"x\", expected struct OrgInfo"},
    Case{R"({"type":"error","message":null})", "err invalid type: null, expected a string"},
    Case{R"({"type":"error","mystery":{"a":[1,2,{"b":null}]},"message":"m"})", R"(ok {"type":"error","message":"m"})"},
    // unknown keys are skipped without a look at their value
    Case{R"({"type":"vote_count","Yes":"x","round_id":"r","yes":1,"answered":1,"online":1})",
         R"(ok {"type":"vote_count","round_id":"r","yes":1,"answered":1,"online":1})"}));

// The u32 fields of vote_count, one value at a time.
INSTANTIATE_TEST_SUITE_P(U32Range, ServerMsgRead, testing::Values(
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":0})", R"(ok {"type":"vote_count","round_id":"r","yes":0,"answered":0,"online":0})"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":4294967295})", R"(ok {"type":"vote_count","round_id":"r","yes":4294967295,"answered":0,"online":0})"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":4294967296})", "err invalid value: integer `4294967296`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":18446744073709551615})", "err invalid value: integer `18446744073709551615`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":18446744073709551616})", "err invalid type: floating point `1.8446744073709552e19`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":-9223372036854775808})", "err invalid value: integer `-9223372036854775808`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":-9223372036854775809})", "err invalid type: floating point `-9.223372036854776e18`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":3.0})", "err invalid type: floating point `3.0`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":1e2})", "err invalid type: floating point `100.0`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":-0})", "err invalid type: floating point `-0.0`, expected u32"},
    Case{R"({"type":"vote_count","round_id":"r","answered":0,"online":0,"yes":"3"})", "err invalid type: string \"3\", expected u32"}));

// The object itself counts towards the limit. The prefix {"type":"pong","x": takes 19 columns, so
// the 127th bracket sits at column 146, where the failure is reported.
TEST(ServerMsgNesting, LimitCountsTheEnclosingObject) {
    auto nested = [](int depth) {
        // For depth 1 this gives {"type":"pong","x":[]}.
        return R"({"type":"pong","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_EQ(outcome(nested(126)), R"(ok {"type":"pong"})");
    EXPECT_EQ(outcome(nested(127)), "err recursion limit exceeded at line 1 column 146");
}

// Default-built messages are written with empty strings, false, zero, null for empty optionals and
// empty arrays. hello leaves out round altogether.
TEST(ServerMsgWrite, BuiltMessagesUseTheSameForm) {
    EXPECT_EQ(write_server_msg(ServerMsg::Error{"Geen verbinding met de tiffelserver"}),
              R"({"type":"error","message":"Geen verbinding met de tiffelserver"})");
    EXPECT_EQ(write_server_msg(ServerMsg::Hello{}),
              R"({"type":"hello","me":{"id":"","name":"","email":"","preference":"","email_verified":false},)"
              R"("org":{"code":"","name":"","logo_url":null,"tune_url":null,"version":0},"online":[]})");
    EXPECT_EQ(write_server_msg(ServerMsg::RoundFinished{}), R"({"type":"round_finished","round_id":"","fetcher":null,"you_fetch":false,"orders":[]})");
}

// An array-form round_finished with a nested order object reads into the RoundFinished alternative
// of msg->value. The escape in the preference is stored as its UTF-8 bytes.
TEST(ServerMsgRecords, KeepsTheRecords) {
    auto msg = read_server_msg(R"(["round_finished","r9","Kim",true,[{"name":"Kim","preference":"Thee \u2615"}]])");
    ASSERT_TRUE(msg) << msg.error().text();
    auto* finished = std::get_if<ServerMsg::RoundFinished>(&msg->value);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(*finished, (RoundFinished{"r9", "Kim", true, {Order{"Kim", "Thee \xE2\x98\x95"}}}));
}

}  // namespace
}  // namespace tiffelo
