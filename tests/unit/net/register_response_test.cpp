/*
 * Tests read_register_response, which turns a registration reply into a token, a user, an org and
 * a pending flag. The reply can be an object with named keys or an array in the order token, user,
 * org and an optional pending. The shared user and org texts feed both shapes. The last test
 * builds damaged bodies from valid ones and checks that what is accepted and refused agrees with
 * Boost.JSON.
 */
#include "net/register_response.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace tiffelo::net {
namespace {

constexpr const char* user = R"({"id":"u1","name":"Alex","email":"a@b.nl","preference":"Thee","email_verified":false})";
constexpr const char* org = R"({"code":"ABC-1234","name":"Kantoor","logo_url":null,"tune_url":null,"version":3})";

std::string reply(std::string_view tail) {
    // The tail goes in after the org value, so it must begin with a comma. For example,
    // reply(",\"pending\":true") gives {"token":"t","user":{...},"org":{...},"pending":true}.
    return std::string(R"({"token":"t","user":)") + user + R"(,"org":)" + org + std::string(tail) + "}";
}

// A missing pending reads as false. Null, a string or a repeated pending key is refused. Unknown
// keys, even with nested values, are skipped. An array takes three or four elements, and the
// fourth is pending. Any text after the closing brace is refused.
TEST(RegisterResponse, PendingIsOptionalButNeverNull) {
    struct Case {
        std::string body;
        bool ok;
        bool pending;
    } cases[] = {
        {reply(""), true, false},
        {reply(R"(,"pending":true)"), true, true},
        {reply(R"(,"pending":false,"extra":[1,{"x":null}])"), true, false},
        {reply(R"(,"pending":null)"), false, false},
        {reply(R"(,"pending":"true")"), false, false},
        {reply(R"(,"pending":true,"pending":true)"), false, false},
        {std::string("[\"t\",") + user + "," + org + "]", true, false},
        {std::string("[\"t\",") + user + "," + org + ",true]", true, true},
        {reply("") + " x", false, false},
    };
    for (const auto& c : cases) {
        auto r = read_register_response(c.body);
        ASSERT_EQ(r.has_value(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(r->pending, c.pending) << c.body;
            EXPECT_EQ(r->token, "t");
            EXPECT_EQ(r->org.code, "ABC-1234");
            EXPECT_EQ(r->user.name, "Alex");
        }
    }
}

TEST(RegisterResponse, NamesTheFirstMissingField) {
    // The null user is reported even though token is also absent, so a wrong type is reported
    // ahead of a missing field. With a valid user and both token and org absent, the message names
    // token.
    auto r = read_register_response(R"({"org":{"code":"A","name":"B","version":1},"user":null})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: null, expected struct UserInfo");
    auto m = read_register_response(std::string(R"({"user":)") + user + "}");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "missing field `token`");
}

}  // namespace
}  // namespace tiffelo::net

namespace tiffelo::net {
namespace {

// Against Boost.JSON as an independent reader, on bodies made from valid
// replies by cutting them short and by replacing one byte: whatever our
// reader accepts is well-formed JSON with the same token, and whatever
// Boost.JSON refuses as JSON ours refuses too.
TEST(RegisterResponse, AgreesWithAnIndependentReaderOnWellFormedness) {
    const std::string valid[] = {
        reply(R"(,"pending":true)"),
        std::string("[\"t\\u00e9\",") + user + "," + org + ",false]",
    };
    // Structural characters, characters that start numbers and literals, a control byte, and lone
    // non-ASCII bytes.
    const std::string replacements[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", " ", "0", "-", "e", "\x01", "\xc3",
                                        "\xff", "n", "t"};
    std::vector<std::string> bodies;
    for (const auto& body : valid) {
        bodies.push_back(body);
        // For a body of n bytes, this adds each prefix of length 0 to n-1 and each one-byte
        // replacement at each position: 18n bodies besides the seed.
        for (std::size_t i = 0; i < body.size(); ++i) {
            bodies.push_back(body.substr(0, i));
            for (const auto& r : replacements) bodies.push_back(body.substr(0, i) + r + body.substr(i + 1));
        }
    }
    boost::json::parse_options options;
    // Raised so that Boost.JSON refuses only on syntax and never on nesting depth.
    options.max_depth = 1024;
    std::size_t accepted = 0;
    for (const auto& body : bodies) {
        boost::system::error_code ec;
        auto value = boost::json::parse(body, ec, {}, options);
        auto ours = read_register_response(body);
        SCOPED_TRACE(body);
        if (ours) {
            ++accepted;
            ASSERT_FALSE(ec) << "accepted what is not JSON";
            // The token is found the way our reader places it: under "token" in an object, or
            // first in an array.
            const auto* token = value.is_object() ? value.as_object().if_contains("token")
                                                  : &value.as_array().at(0);
            ASSERT_TRUE(token && token->is_string());
            EXPECT_EQ(token->as_string(), ours->token);
        }
        // This is the other direction. Our reader may refuse more, such as a wrong field type, but
        // never less than Boost.JSON.
        if (ec) EXPECT_FALSE(ours);
    }
    EXPECT_GT(accepted, 2u);  // the table reaches both outcomes
}

}  // namespace
}  // namespace tiffelo::net
