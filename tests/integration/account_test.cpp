// The account requests against the local test server, over real sockets.

#include "core/status.hpp"
#include "net/account.hpp"
#include "support.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

namespace tiffelo::net {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Route;
using testing::TestApp;
using testing::TestServer;

const std::string org_body =
    R"({"code":"abc-1","name":"Kantoor","logo_url":"https://x/l.png","tune_url":null,"version":2})";
const std::string user_body =
    R"({"id":"u1","name":"Sam","email":"sam@x.nl","preference":"Thee","email_verified":true})";

template <class T>
std::string error_of(const Result<T, AccountError>& r) {
    return r ? std::string("<success>") : error_text(r.error());
}

Settings signed_in(const std::string& server) {
    Settings s;
    s.server_url = server;
    s.org_code = "ABC-1";
    s.token = "tok-1";
    return s;
}

TEST(LookupOrg, AsksForTheTrimmedUpperCaseCodeWithTheClientsHeaders) {
    TestServer server;
    server.script(Route::LookupOrg, {200, {}, R"({"extra":1,"code":"ABC-1","name":"Kantoor","version":7})"});
    TestApp t;
    auto org = testing::run(t, lookup_org("  " + server.base_url() + "/ ", "  abc-1 "));
    ASSERT_TRUE(org) << error_of(org);
    EXPECT_EQ(org->code, "ABC-1");
    EXPECT_EQ(org->version, 7);
    EXPECT_FALSE(org->logo_url);
    std::string written;
    write_org_info(*org, written);
    EXPECT_EQ(written, R"({"code":"ABC-1","name":"Kantoor","logo_url":null,"tune_url":null,"version":7})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/orgs/ABC-1");
    EXPECT_EQ(requests[0].header("user-agent"), "Tiffelo/0.1.0");
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    EXPECT_FALSE(requests[0].header("authorization"));
}

TEST(LookupOrg, AnswersEachKindOfReply) {
    struct Case {
        Reply reply;
        std::string expected;  // error text, or "<success>"
    } cases[] = {
        {{404, {}, R"({"error":"weg"})"}, "Deze organisatiecode kennen we niet"},
        {{500, {}, R"({"error":"kapot"})"}, "kapot"},
        {{500, {}, R"({"error":""})"}, ""},
        {{500, {}, R"({"error":5})"}, "Server gaf fout 500 Internal Server Error"},
        {{500, {{"Content-Type", "text/html"}}, "<h1>oops</h1>"}, "Server gaf fout 500 Internal Server Error"},
        {{502, {}, ""}, "Server gaf fout 502 Bad Gateway"},
        {{201, {}, org_body}, "Server gaf fout 201 Created"},
        {{200, {}, "{}"}, "error decoding response body"},
        {{200, {}, R"({"code":"A","name":"B"})"}, "error decoding response body"},
        {{200, {}, org_body + " x"}, "error decoding response body"},
        {{200, {}, org_body + " \n"}, "<success>"},
        {{302, {{"Location", "/api/orgs/ELDERS"}}, ""}, "<success>"},  // followed to the scripted 200 below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TestServer server;
        server.script(Route::LookupOrg, c.reply);
        if (c.reply.status == 302) server.script_sequence(Route::LookupOrg, {c.reply, {200, {}, org_body}});
        TestApp t;
        auto org = testing::run(t, lookup_org(server.base_url(), "abc-1"));
        EXPECT_EQ(error_of(org), c.expected);
    }
}

TEST(LookupOrg, RefusesBadInputBeforeSendingAnything) {
    TestApp t;
    EXPECT_EQ(error_of(testing::run(t, lookup_org("exa mple", " "))), "Ongeldig serveradres");
    EXPECT_EQ(error_of(testing::run(t, lookup_org(" / ", "ABC"))), "Ongeldig serveradres");
    TestServer server;
    EXPECT_EQ(error_of(testing::run(t, lookup_org(server.base_url(), " \t "))), "Vul de organisatiecode in");
    EXPECT_TRUE(server.requests().empty());
}

TEST(LookupOrg, AnUnreachableServerIsNamedAsTyped) {
    TestApp t;
    auto base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    EXPECT_EQ(error_of(testing::run(t, lookup_org(base + "//", "ABC"))), "Kan " + base + " niet bereiken");
}

TEST(LookupOrg, HttpsWithATrustedCertificate) {
    const auto& pki = testing::trusted_pki();
    TestServer server(&pki);
    server.script(Route::LookupOrg, {200, {}, org_body});
    TestApp t;
    auto org = testing::run(t, lookup_org(server.base_url(), "abc-1"));
    EXPECT_TRUE(org) << error_of(org);
}

TEST(LookupOrg, HttpsWithAnUntrustedCertificateIsUnreachable) {
    testing::trusted_pki();
    auto other = testing::TestPki::make();  // a CA nobody trusts
    TestServer server(&other);
    server.script(Route::LookupOrg, {200, {}, org_body});
    TestApp t;
    auto org = testing::run(t, lookup_org(server.base_url(), "abc-1"));
    EXPECT_EQ(error_of(org), "Kan " + server.base_url() + " niet bereiken");
}

// These two wait for the 15-second time-out.
TEST(LookupOrg, AServerThatNeverAnswersTimesOutAsUnreachable) {
    TestServer server;
    server.script(Route::LookupOrg, Reply::never());
    TestApp t;
    auto start = std::chrono::steady_clock::now();
    auto org = testing::run(t, lookup_org(server.base_url(), "abc"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error_of(org), "Kan " + server.base_url() + " niet bereiken");
    EXPECT_GE(took, 14s);
    EXPECT_LT(took, 20s);
}

TEST(LookupOrg, ABodyThatStallsCannotBeDecoded) {
    TestServer server;
    server.script(Route::LookupOrg, Reply::stalled(200, org_body, 10));
    TestApp t;
    auto start = std::chrono::steady_clock::now();
    auto org = testing::run(t, lookup_org(server.base_url(), "abc"));
    EXPECT_EQ(error_of(org), "error decoding response body");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Register, StoresTheAnswerTellsThePagesSwitchesAutostartAndWakesTheConnection) {
    TestServer server;
    server.script(Route::Register,
                  {201, {}, R"({"token":"tok-new","user":)" + user_body + R"(,"org":)" + org_body + R"(,"x":1})"});
    TestApp t;
    auto woken = t.core().conn_notify.notified();
    auto host = server.base_url().substr(std::string("http://").size());
    auto typed = server.base_url() + "/";
    auto status = testing::run(t, 
        register_account(*t.app, typed, " abc-1 ", {" Sam ", "sam@x.nl", "Thee\n"}));
    ASSERT_TRUE(status) << error_of(status);

    auto requests = server.requests(Route::Register);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/orgs/ABC-1/register");
    EXPECT_EQ(requests[0].body, R"({"name":" Sam ","email":"sam@x.nl","preference":"Thee\n"})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].header("authorization"));

    auto settings = t.core().settings.copy();
    EXPECT_EQ(settings.server_url, server.base_url());
    EXPECT_EQ(settings.org_code, "abc-1");  // as the server wrote it
    EXPECT_EQ(settings.token, "tok-new");
    EXPECT_EQ(load_settings(*t.app), settings);

    auto live = t.core().live.copy();
    EXPECT_FALSE(live.pending);
    EXPECT_FALSE(live.unverified);
    EXPECT_EQ(live.me->name, "Sam");
    EXPECT_EQ(live.org->code, "abc-1");
    EXPECT_FALSE(live.connected);

    // One snapshot, sent before start with the OS was switched on; the result shows the switch.
    auto events = t.app->events_named("tiffel://status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].payload.find(R"("autostart":false)"), std::string::npos);
    EXPECT_TRUE(status->configured);
    EXPECT_TRUE(status->autostart);
    EXPECT_TRUE(t.app->autostart_model().enabled());
    auto journal = t.app->journal_texts();
    auto status_at = std::find_if(journal.begin(), journal.end(), [](auto& s) { return s.starts_with("event tiffel://status"); });
    auto enable_at = std::find(journal.begin(), journal.end(), "autostart enable");
    EXPECT_LT(status_at, enable_at);
    EXPECT_TRUE(woken.ready());
}

TEST(Register, TheFlagsFollowTheReply) {
    struct Case {
        std::string pending;  // the key and value, or nothing
        bool verified;
        bool live_pending;
        bool live_unverified;
    } cases[] = {
        {"", false, false, true},
        {R"(,"pending":true)", false, true, false},
        {R"(,"pending":false)", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        TestServer server;
        std::string user = c.verified ? user_body : R"({"id":"u1","name":"Sam","email":"s","preference":"p","email_verified":false})";
        server.script(Route::Register, {200, {}, R"({"token":"t","user":)" + user + R"(,"org":)" + org_body + c.pending + "}"});
        TestApp t;
        auto status = testing::run(t, register_account(*t.app, server.base_url(), "A", {"n", "e", "p"}));
        ASSERT_TRUE(status) << error_of(status);
        EXPECT_EQ(t.core().live.copy().pending, c.live_pending);
        EXPECT_EQ(t.core().live.copy().unverified, c.live_unverified);
    }
}

TEST(Register, AFailureChangesNothing) {
    struct Case {
        Reply reply;
        std::string expected;
    } cases[] = {
        {{409, {}, R"({"error":"Bestaat al"})"}, "Bestaat al"},
        {{200, {}, R"({"token":"t","user":)" + user_body + R"(,"org":)" + org_body + R"(,"pending":null})"},
         "error decoding response body"},
        {{200, {}, R"({"token":"t","token":"u","user":)" + user_body + R"(,"org":)" + org_body + "}"},
         "error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TestServer server;
        server.script(Route::Register, c.reply);
        TestApp t;
        auto before = t.core().settings.copy();
        auto status = testing::run(t, register_account(*t.app, server.base_url(), "A", {"n", "e", "p"}));
        EXPECT_EQ(error_of(status), c.expected);
        EXPECT_EQ(t.core().settings.copy(), before);
        EXPECT_EQ(t.core().live.copy(), LiveState{});
        EXPECT_TRUE(t.app->events().empty());
        EXPECT_TRUE(t.settings_file().empty());
    }
    TestApp t;
    auto base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    EXPECT_EQ(error_of(testing::run(t, register_account(*t.app, base, "A", {"n", "e", "p"}))),
              "Kan " + base + " niet bereiken");
}

TEST(UpdateProfile, StoresTheUserAndWakesTheConnectionForAnUnconfirmedAddress) {
    TestServer server;
    server.script(Route::UpdateProfile,
                  {200, {}, R"({"id":"u1","name":"Kim","email":"k@x.nl","preference":"Koffie","email_verified":false})"});
    TestApp t(signed_in(" " + server.base_url() + "/ "));
    auto woken = t.core().conn_notify.notified();
    auto user = testing::run(t, update_profile(*t.app, {"Kim", "k@x.nl", "Koffie"}));
    ASSERT_TRUE(user) << error_of(user);
    EXPECT_EQ(user->name, "Kim");
    auto requests = server.requests(Route::UpdateProfile);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/me");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[0].body, R"({"name":"Kim","email":"k@x.nl","preference":"Koffie"})");
    EXPECT_TRUE(t.core().live.copy().unverified);
    EXPECT_EQ(t.core().live.copy().me->name, "Kim");
    EXPECT_EQ(t.steps(), std::vector<std::string>{"status"});
    EXPECT_TRUE(woken.ready());
}

TEST(UpdateProfile, FailuresLeaveTheStateAsItWas) {
    TestServer server;
    server.script_sequence(Route::UpdateProfile,
                           {{400, {}, R"({"error":"Naam ontbreekt"})"}, {200, {}, R"({"id":"u1"} x)"}});
    TestApp t(signed_in(server.base_url()));
    EXPECT_EQ(error_of(testing::run(t, update_profile(*t.app, {"", "", ""}))), "Naam ontbreekt");
    EXPECT_EQ(error_of(testing::run(t, update_profile(*t.app, {"", "", ""}))), "error decoding response body");
    EXPECT_EQ(t.core().live.copy(), LiveState{});
    EXPECT_TRUE(t.app->events().empty());

    auto port = testing::closed_port();
    TestApp away(signed_in("http://127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(error_of(testing::run(away, update_profile(*away.app, {"a", "b", "c"}))),
              "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/api/me)");

    TestApp signed_out;
    EXPECT_EQ(error_of(testing::run(signed_out, update_profile(*signed_out.app, {"a", "b", "c"}))),
              "Niet aangemeld");
}

TEST(ResendVerification, PostsWithTheTokenAndReadsNoBody) {
    TestServer server;
    server.script_sequence(Route::ResendVerification,
                           {{202, {}, "not json"}, {500, {}, R"({"error":"te vaak"})"}});
    TestApp t(signed_in(server.base_url() + "/"));
    auto first = testing::run(t, resend_verification(*t.app));
    EXPECT_TRUE(first) << error_of(first);
    EXPECT_EQ(error_of(testing::run(t, resend_verification(*t.app))), "te vaak");
    auto requests = server.requests(Route::ResendVerification);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_TRUE(t.app->events().empty());

    auto base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    TestApp away(signed_in(base + "/"));
    EXPECT_EQ(error_of(testing::run(away, resend_verification(*away.app))), "Kan " + base + " niet bereiken");
    TestApp signed_out;
    EXPECT_EQ(error_of(testing::run(signed_out, resend_verification(*signed_out.app))), "Niet aangemeld");
}

}  // namespace
}  // namespace tiffelo::net

namespace tiffelo::net {
namespace {

TEST(HttpClient, FollowsAtMostTenRedirects) {
    testing::TestServer server;
    auto hop = [&](int n) {
        return Reply(302, {{"Location", "/api/orgs/HOP" + std::to_string(n)}});
    };
    std::vector<Reply> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(hop(i));
    ten.push_back(Reply(200, {}, org_body));
    server.script_sequence(Route::LookupOrg, ten);
    TestApp t;
    EXPECT_EQ(error_of(testing::run(t, lookup_org(server.base_url(), "A"))), "<success>");

    std::vector<Reply> eleven(11, hop(99));
    eleven.push_back(Reply(200, {}, org_body));
    server.script_sequence(Route::LookupOrg, eleven);
    EXPECT_EQ(error_of(testing::run(t, lookup_org(server.base_url(), "A"))),
              "Kan " + server.base_url() + " niet bereiken");
}

TEST(HttpClient, UsesTheProxyTheEnvironmentNames) {
    testing::TestServer proxy;
    proxy.script(Route::Other, Reply(200, {}, org_body));
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    TestApp t;
    auto org = testing::run(t, lookup_org("http://tiffelo.invalid", "abc"));
    ::unsetenv("http_proxy");
    EXPECT_EQ(error_of(org), "<success>");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://tiffelo.invalid/api/orgs/ABC");
}

}  // namespace
}  // namespace tiffelo::net
