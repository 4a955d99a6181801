/*
 * Checks the readers for the OrgInfo, UserInfo and RoundStarted records. The parameterized cases
 * give probe::run a record kind and JSON text, and compare the result with "ok " plus the record
 * written back in declared field order, or "err " plus the message with its line and column. Each
 * record reads from an object keyed by exact field names, or from an array that lists the fields
 * in declared order. The plain tests read through a shared json::TextReader or from an already
 * built json::Value, and check the field matchers and the clone helpers.
 */
#include "core/json/text_reader.hpp"
#include "core/json/value.hpp"
#include "core/records.hpp"
#include "fuzz/probe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tiffelo {
namespace {

struct Case {
    std::string kind;  // org_info, user_info or round_started
    std::string text;
    // Absent optional fields come back as null. A column names the last character read when the
    // error was found: a value's last character, a repeated key's closing quote, or the closing
    // bracket.
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.kind << " " << c.text; }

class RecordRead : public testing::TestWithParam<Case> {};

TEST_P(RecordRead, TextForm) { EXPECT_EQ(probe::run(GetParam().kind, GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(OrgInfo, RecordRead, testing::Values(
    Case{"org_info", R"({"code":"A","name":"B","tune_url":null,"version":-5})",
         R"(ok {"code":"A","name":"B","logo_url":null,"tune_url":null,"version":-5})"},
    Case{"org_info", R"({"version":9223372036854775807,"name":"Caf\u00e9 \"Z\"","logo_url":"l","code":"A","Code":"x"})",
         R"(ok {"code":"A","name":"Café \"Z\"","logo_url":"l","tune_url":null,"version":9223372036854775807})"},
    Case{"org_info", R"({"code":"A","name":"B","version":-9223372036854775808})",
         R"(ok {"code":"A","name":"B","logo_url":null,"tune_url":null,"version":-9223372036854775808})"},
    Case{"org_info", R"({"code":"A","name":"B","version":2.0})", "err invalid type: floating point `2.0`, expected i64 at line 1 column 36"},
    Case{"org_info", R"({"code":"A","name":"B","version":2.5})", "err invalid type: floating point `2.5`, expected i64 at line 1 column 36"},
    Case{"org_info", R"({"code":"A","name":"B","version":9223372036854775808})", "err invalid value: integer `9223372036854775808`, expected i64 at line 1 column 52"},
    Case{"org_info", R"({"code":"A","name":"B","version":-9223372036854775809})", "err invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 53"},
    Case{"org_info", R"({"Code":"A","name":"B","version":2})", "err missing field `code` at line 1 column 35"},
    Case{"org_info", R"({"logo_url":null,"logo_url":"x"})", "err duplicate field `logo_url` at line 1 column 27"},
    Case{"org_info", R"({"code":null})", "err invalid type: null, expected a string at line 1 column 12"},
    Case{"org_info", R"({"code":"A","code":null})", "err duplicate field `code` at line 1 column 18"},
    Case{"org_info", R"(["A","B",null,"t",1])", R"(ok {"code":"A","name":"B","logo_url":null,"tune_url":"t","version":1})"},
    Case{"org_info", R"(["A","B",null,null])", "err invalid length 4, expected struct OrgInfo with 5 elements at line 1 column 19"},
    Case{"org_info", R"(["A","B",null,null,1,2])", "err trailing characters at line 1 column 22"},
    Case{"org_info", R"(["A","B",null,null,1,])", "err trailing comma at line 1 column 22"},
    Case{"org_info", R"("A")", "err invalid type: string \"A\", expected struct OrgInfo at line 1 column 3"},
    Case{"org_info", R"({"code":"A","name":"B","version":1} x)", "err trailing characters at line 1 column 37"}));

INSTANTIATE_TEST_SUITE_P(UserInfo, RecordRead, testing::Values(
    Case{"user_info", "{\n \"id\": \"u\",\n \"name\": \"n\",\n \"email\": \"e\",\n \"preference\": \"p\",\n \"email_verified\": false\n}",
         R"(ok {"id":"u","name":"n","email":"e","preference":"p","email_verified":false})"},
    Case{"user_info", R"({"id":"u","name":"n","email":"e","preference":"p","email_verified":"true"})",
         "err invalid type: string \"true\", expected a boolean at line 1 column 73"},
    Case{"user_info", R"({"id":"u","name":"n","email":"e","preference":null,"email_verified":true})",
         "err invalid type: null, expected a string at line 1 column 50"},
    Case{"user_info", "{\"id\":\"u\",\n\"name\":\"n\",\n\"email\":\"e\"}", "err missing field `preference` at line 3 column 12"},
    Case{"user_info", R"({"id":"\u0001\t","name":"\ud83d\ude00","email":"","preference":"","email_verified":true})",
         "ok {\"id\":\"\\u0001\\t\",\"name\":\"\xF0\x9F\x98\x80\",\"email\":\"\",\"preference\":\"\",\"email_verified\":true}"}));

// timeout_secs is a u32. 4294967295 is the largest value kept, and both 4294967296 and -1 fail as
// integer values. deadline_ms is read as an i64, so 1e3 fails as the floating point 1000.0 even
// though it is whole.
INSTANTIATE_TEST_SUITE_P(RoundStarted, RecordRead, testing::Values(
    Case{"round_started", R"({"round_id":"r","initiator":"i","deadline_ms":1,"timeout_secs":4294967295,"you_voted":true})",
         R"(ok {"round_id":"r","initiator":"i","deadline_ms":1,"timeout_secs":4294967295,"you_voted":true})"},
    Case{"round_started", R"({"round_id":"r","initiator":"i","deadline_ms":1,"timeout_secs":4294967296,"you_voted":true})",
         "err invalid value: integer `4294967296`, expected u32 at line 1 column 73"},
    Case{"round_started", R"({"round_id":"r","initiator":"i","deadline_ms":1,"timeout_secs":-1,"you_voted":true})",
         "err invalid value: integer `-1`, expected u32 at line 1 column 65"},
    Case{"round_started", R"({"round_id":"r","initiator":"i","deadline_ms":1e3,"timeout_secs":1,"you_voted":true})",
         "err invalid type: floating point `1000.0`, expected i64 at line 1 column 49"},
    Case{"round_started", R"(["r","i",1,2,false])", R"(ok {"round_id":"r","initiator":"i","deadline_ms":1,"timeout_secs":2,"you_voted":false})"}));

// The unknown key "x" is skipped, yet its brackets still count against the nesting limit together
// with the object around them: 126 arrays pass and 127 fail.
TEST(RecordNesting, SkippedValuesCountTowardsTheLimit) {
    auto org = [](int depth) {
        // For depth 2 the text ends in "x":[[]]}.
        return R"({"code":"A","name":"B","version":1,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(read_org_info(org(126)));
    auto deep = read_org_info(org(127));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

// Reading from a TextReader consumes just the record and leaves the rest unread, so a caller can
// take records out of a larger document. The string overload used above instead rejects anything
// after the value.
TEST(RecordRead, TextFormStopsAtTheEndOfTheValue) {
    json::TextReader reader(R"([{"code":"A","name":"B","version":1}, 7])");
    ASSERT_TRUE(reader.peek_after_ws());
    reader.eat();
    auto org = read_org_info(reader);
    ASSERT_TRUE(org) << org.error().text();
    EXPECT_EQ(org->code, "A");
    EXPECT_EQ(reader.peek_after_ws(), ',');
}

// A json::Value has no text behind it, so its errors carry std::nullopt as the position, and
// text() gives the bare message. An unsigned 5 is accepted for the i64 deadline_ms, so only
// timeout_secs fails.
TEST(RecordRead, BufferedFormHasNoPosition) {
    json::Value value(json::Object{{"round_id", json::Value(std::string("r"))},
                                   {"initiator", json::Value(std::string("i"))},
                                   {"deadline_ms", json::Value(std::uint64_t{5})},
                                   {"timeout_secs", json::Value(std::int64_t{-1})},
                                   {"you_voted", json::Value(false)}});
    auto round = read_round_started(value);
    ASSERT_FALSE(round);
    EXPECT_EQ(round.error(), (JsonError{"invalid value: integer `-1`, expected u32", std::nullopt}));

    json::Value short_array(json::Array{json::Value(std::string("A")), json::Value(std::string("B"))});
    EXPECT_EQ(read_org_info(short_array).error().text(), "invalid length 2, expected struct OrgInfo with 5 elements");
    json::Value long_array(json::Array{json::Value(std::string("A")), json::Value(std::string("B")), json::Value(),
                                         json::Value(), json::Value(std::uint64_t{1}), json::Value()});
    // With the whole array in memory, an overlong array is reported by its length. The text form
    // instead reports trailing characters at the sixth element.
    EXPECT_EQ(read_org_info(long_array).error().text(), "invalid length 6, expected 5 elements in sequence");
}

// The matchers map an exact field name to its index in declared order. They give std::nullopt for
// any other spelling, including a change of case or the empty name. Raw byte spans match the same
// way, and "name" is index 1 in both OrgInfo and UserInfo.
TEST(FieldMatchers, ExactNamesGiveTheDeclaredIndex) {
    EXPECT_EQ(match_org_info_field("code"), 0u);
    EXPECT_EQ(match_org_info_field("version"), 4u);
    EXPECT_EQ(match_org_info_field("Code"), std::nullopt);
    EXPECT_EQ(match_user_info_field("email_verified"), 4u);
    EXPECT_EQ(match_round_started_field("timeout_secs"), 3u);
    EXPECT_EQ(match_round_started_field(""), std::nullopt);
    const std::byte raw[] = {std::byte{'n'}, std::byte{'a'}, std::byte{'m'}, std::byte{'e'}};
    EXPECT_EQ(match_user_info_field(std::span<const std::byte>(raw)), 1u);
    EXPECT_EQ(match_org_info_field(std::span<const std::byte>(raw)), 1u);
}

// Changing the original's tune_url after cloning leaves the copy's string as it was, and an empty
// optional stays empty.
TEST(RecordClones, AreIndependentCopies) {
    OrgInfo org{"A", "B", std::nullopt, "t", 3};
    OrgInfo copy = clone_org_info(org);
    org.tune_url->append("x");
    EXPECT_EQ(copy.tune_url, "t");
    EXPECT_EQ(copy.logo_url, std::nullopt);
    UserInfo user{"u", "n", "e", "p", true};
    EXPECT_EQ(clone_user_info(user), user);
}

}  // namespace
}  // namespace tiffelo
