// Account requests that cannot be built are refused before a byte is sent:
// a stored token that is no valid header value, a stored address that is
// not http or https (named by its URL when it reads as one).

#include "net/account.hpp"
#include "support.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

namespace tiffelo::net {
namespace {

using testing::Route;
using testing::TestApp;
using testing::TestServer;

template <class T>
std::string error_of(const Result<T, AccountError>& r) {
    return r ? std::string("<success>") : error_text(r.error());
}

Settings stored(std::string server_url, std::string token) {
    Settings s;
    s.server_url = std::move(server_url);
    s.org_code = "ABC-1";
    s.token = std::move(token);
    return s;
}

TEST(RequestBuilding, RequestsThatCannotBeBuiltAreNotSent) {
    TestServer server;
    const std::string base = server.base_url();
    struct Case {
        std::string server_url;
        std::string token;
        std::string update_profile;  // its answer
        std::string resend;          // resend_verification's answer
    } cases[] = {
        {base, "tok\r\nX-Injected: 1", "builder error for url (" + base + "/api/me)", "Kan " + base + " niet bereiken"},
        {base, std::string("tok\0cut", 7), "builder error for url (" + base + "/api/me)", "Kan " + base + " niet bereiken"},
        {base, "t\xc3\xa9st", "builder error for url (" + base + "/api/me)", "Kan " + base + " niet bereiken"},
        {base, "tok\x7f", "builder error for url (" + base + "/api/me)", "Kan " + base + " niet bereiken"},
        {"ftp://127.0.0.1:" + std::to_string(server.port()), "tok",
         "builder error for url (ftp://127.0.0.1:" + std::to_string(server.port()) + "/api/me)",
         "Kan ftp://127.0.0.1:" + std::to_string(server.port()) + " niet bereiken"},
        {"ws://127.0.0.1:" + std::to_string(server.port()), "tok",
         "builder error for url (ws://127.0.0.1:" + std::to_string(server.port()) + "/api/me)",
         "Kan ws://127.0.0.1:" + std::to_string(server.port()) + " niet bereiken"},
        {"foo://x", "tok", "builder error for url (foo://x/api/me)", "Kan foo://x niet bereiken"},
        {"no url at all", "tok", "builder error", "Kan no url at all niet bereiken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_url + " / " + c.token);
        TestApp t(stored(c.server_url, c.token));
        auto user = testing::run(t, update_profile(*t.app, {"Sam", "sam@x.nl", "Thee"}));
        EXPECT_EQ(error_of(user), c.update_profile);
        auto resent = testing::run(t, resend_verification(*t.app));
        EXPECT_EQ(error_of(resent), c.resend);
        EXPECT_TRUE(t.app->events().empty());
    }
    EXPECT_TRUE(server.requests().empty());
}

// A tab and every printable character pass; the request carries the token as stored.
TEST(RequestBuilding, AValidTokenIsSentAsStored) {
    TestServer server;
    server.script(Route::ResendVerification, {204});
    std::string token = "\t";
    for (char c = 0x20; c <= 0x7e; ++c) token += c;
    TestApp t(stored(server.base_url(), token));
    auto resent = testing::run(t, resend_verification(*t.app));
    ASSERT_TRUE(resent) << error_of(resent);
    auto requests = server.requests(Route::ResendVerification);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token);
}

}  // namespace
}  // namespace tiffelo::net
