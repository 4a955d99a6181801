#include "net/register_response.hpp"

#include <gtest/gtest.h>

namespace tiffelo::net {
namespace {

constexpr const char* user = R"({"id":"u1","name":"Alex","email":"a@b.nl","preference":"Thee","email_verified":false})";
constexpr const char* org = R"({"code":"ABC-1234","name":"Kantoor","logo_url":null,"tune_url":null,"version":3})";

std::string reply(std::string_view tail) {
    return std::string(R"({"token":"t","user":)") + user + R"(,"org":)" + org + std::string(tail) + "}";
}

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
    auto r = read_register_response(R"({"org":{"code":"A","name":"B","version":1},"user":null})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: null, expected struct UserInfo");
    auto m = read_register_response(std::string(R"({"user":)") + user + "}");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "missing field `token`");
}

}  // namespace
}  // namespace tiffelo::net
