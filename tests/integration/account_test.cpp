// The account requests against the local test server, over real sockets: what
// the page gets, what the server receives, and every effect a user could see
// (settings, live state, events, tray marks, start with the OS, the wake-up of
// the connection, log lines).

#include "bridge_app.hpp"
#include "core/status.hpp"
#include "net/account.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"
#include "test_server.hpp"

#include <boost/json/serialize.hpp>
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

// libcurl's curl_easy_init, or no handle while a test says so: the HTTP client
// then cannot be built.
static std::atomic<bool> curl_handles_fail = false;
extern "C" CURL* curl_easy_init() {
    // While a test sets the flag, no handle is made, so building the HTTP client fails inside the
    // command's task.
    if (curl_handles_fail) return nullptr;
    // RTLD_NEXT skips this definition and finds libcurl's own, so normal calls still get real
    // handles; the static resolves it once.
    static const auto real = reinterpret_cast<CURL* (*)()>(dlsym(RTLD_NEXT, "curl_easy_init"));
    return real();
}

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

// A full organisation record in the key order and value forms the app writes. It is pasted
// verbatim into expected event strings, so it must match the writer exactly.
const std::string org_body =
    R"({"code":"abc-1","name":"Kantoor","logo_url":"https://x/l.png","tune_url":null,"version":2})";
// A verified user, pasted verbatim into expected snapshots and compared as the live state's `me`.
const std::string user_body =
    R"({"id":"u1","name":"Sam","email":"sam@x.nl","preference":"Thee","email_verified":true})";

// Folds a result into one comparable string. Success needs its own marker because an empty error
// text is a real outcome: a 500 with `"error":""` expects "".
template <class T>
std::string error_of(const Result<T, AccountError>& r) {
    return r ? std::string("<success>") : error_text(r.error());
}

// The stored state after registration. The token "tok-1" is what the Bearer header must carry in
// the profile and resend requests.
Settings signed_in(const std::string& server) {
    Settings s;
    s.server_url = server;
    s.org_code = "ABC-1";
    s.token = "tok-1";
    return s;
}

// The base URL has surrounding spaces and a trailing slash, and the code is lower case with
// spaces. The target /api/orgs/ABC-1 shows both were trimmed and the code upper-cased. The unknown
// "extra" key is ignored.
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
    // Absent logo_url and tune_url are written back as null, not left out.
    EXPECT_EQ(written, R"({"code":"ABC-1","name":"Kantoor","logo_url":null,"tune_url":null,"version":7})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/orgs/ABC-1");
    EXPECT_EQ(requests[0].header("user-agent"), "Tiffelo/0.1.0");
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    // Looking up an organisation is anonymous: no Authorization header even though other requests
    // carry one.
    EXPECT_FALSE(requests[0].header("authorization"));
}

TEST(LookupOrg, AnswersEachKindOfReply) {
    // The cases show the rules. A 404 gets a fixed text whatever its body. Any other failure uses
    // a string "error" field as it stands, even when empty. A non-string field, a non-JSON body or
    // no body falls back to the status line. Only 200 counts as success, so 201 fails. Missing
    // fields or trailing non-space bytes fail decoding, while trailing whitespace is accepted.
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
        // For the redirect case the sequence takes over, so the first request gets the 302 and the
        // request it leads to gets org_body.
        if (c.reply.status == 302) server.script_sequence(Route::LookupOrg, {c.reply, {200, {}, org_body}});
        TestApp t;
        auto org = testing::run(t, lookup_org(server.base_url(), "abc-1"));
        EXPECT_EQ(error_of(org), c.expected);
    }
}

TEST(LookupOrg, RefusesBadInputBeforeSendingAnything) {
    TestApp t;
    // With both address and code bad, the address error is the one reported, so the address is
    // checked first.
    EXPECT_EQ(error_of(testing::run(t, lookup_org("exa mple", " "))), "Ongeldig serveradres");
    EXPECT_EQ(error_of(testing::run(t, lookup_org(" / ", "ABC"))), "Ongeldig serveradres");
    TestServer server;
    EXPECT_EQ(error_of(testing::run(t, lookup_org(server.base_url(), " \t "))), "Vul de organisatiecode in");
    // Every refusal happens before any request is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(LookupOrg, AnUnreachableServerIsNamedAsTyped) {
    TestApp t;
    auto base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    // The typed "…//" comes back without the trailing slashes, so the text names the normalised
    // base.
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

// trusted_pki() is still called so the trusted CA exists. A certificate from another CA is
// reported with the same unreachable text as a closed port.
TEST(LookupOrg, HttpsWithAnUntrustedCertificateIsUnreachable) {
    testing::trusted_pki();
    auto other = testing::TestPki::make();  // a CA nobody trusts
    TestServer server(&other);
    server.script(Route::LookupOrg, {200, {}, org_body});
    TestApp t;
    auto org = testing::run(t, lookup_org(server.base_url(), "abc-1"));
    EXPECT_EQ(error_of(org), "Kan " + server.base_url() + " niet bereiken");
}

TEST(HttpClient, ARequestMayTakeFifteenSecondsInAll) {
    EXPECT_EQ(active_request_timeout(), std::chrono::milliseconds(15s));
    {
        // The override lasts for its scope only; the default comes back when it is destroyed.
        RequestTimeoutOverride shorter(300ms);
        EXPECT_EQ(active_request_timeout(), 300ms);
    }
    EXPECT_EQ(active_request_timeout(), std::chrono::milliseconds(15s));
}

// The time-out's two sides, on a short limit: no reply at all is "unreachable",
// a body that stops half-way cannot be decoded.
TEST(LookupOrg, TheTimeOutEndsAServerThatNeverAnswersOrStallsInTheBody) {
    // Without the short limit, each case would wait out the full fifteen seconds.
    struct Case {
        Reply reply;
        std::function<std::string(const TestServer&)> expected;
    } cases[] = {
        {Reply::never(), [](const TestServer& s) { return "Kan " + s.base_url() + " niet bereiken"; }},
        {Reply::stalled(200, org_body, 10), [](const TestServer&) { return std::string("error decoding response body"); }},
    };
    for (const auto& c : cases) {
        TestServer server;
        server.script(Route::LookupOrg, c.reply);
        TestApp t;
        // Long enough that a loaded machine still sends the stalled reply's
        // first bytes within it.
        RequestTimeoutOverride limit(1500ms);
        auto start = std::chrono::steady_clock::now();
        auto org = testing::run(t, lookup_org(server.base_url(), "abc"));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(error_of(org), c.expected(server));
        // At least the full limit must pass, showing the failure came from the time-out and not an
        // early error.
        EXPECT_GE(took, 1500ms);
        // One request only: a timed-out lookup is not retried.
        EXPECT_EQ(server.requests(Route::LookupOrg).size(), 1u);
    }
}

// The status snapshot the pages get after registering. org_code is the server's "abc-1", not the
// typed code. autostart differs between the event, sent before the switch, and the command's
// answer, given after it.
std::string snapshot_after_registration(const std::string& server, bool autostart) {
    return R"({"configured":true,"server_url":")" + server +
           R"(","org_code":"abc-1","default_code":null,"muted":false,"volume":0.8,"autostart":)" +
           (autostart ? "true" : "false") +
           R"(,"version":"0.1.6","live":{"connected":false,"pending":false,"unverified":false,"org":)" + org_body +
           R"(,"me":)" + user_body + R"(,"online":[],"round":null,"declined_round":null}})";
}

// The name's spaces and the preference's newline reach the request body unchanged (a check below).
// Only the server address and code are trimmed.
boost::json::object profile_args(std::string server, std::string code) {
    return {{"serverUrl", std::move(server)}, {"code", std::move(code)}, {"name", " Sam "},
            {"email", "sam@x.nl"}, {"preference", "Thee\n"}};
}

TEST(Register, StoresTellsThePagesSwitchesAutostartSetsTheMarksAndWakesTheConnection) {
    TestServer server;
    server.script(Route::Register,
                  {201, {}, R"({"token":"tok-new","user":)" + user_body + R"(,"org":)" + org_body + R"(,"x":1})"});
    LogCapture log;
    BridgeApp t;
    ASSERT_FALSE(t.mark("autostart"));
    // The waiter is taken before the call so a wake during the call is not missed.
    auto woken = t.core().conn_notify.notified();
    auto answer = t.call("register", profile_args(server.base_url() + "/", " abc-1 "));
    ASSERT_FALSE(answer.error) << *answer.error;
    // The command runs off the UI thread.
    EXPECT_FALSE(answer.on_ui_thread);
    EXPECT_EQ(answer.value, boost::json::parse(snapshot_after_registration(server.base_url(), true)));

    auto requests = server.requests(Route::Register);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/orgs/ABC-1/register");
    EXPECT_EQ(requests[0].body, R"({"name":" Sam ","email":"sam@x.nl","preference":"Thee\n"})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].header("authorization"));

    Settings expected;
    expected.server_url = server.base_url();
    expected.org_code = "abc-1";  // as the server wrote it
    expected.token = "tok-new";
    EXPECT_EQ(t.core().settings.copy(), expected);
    // Loading from disk gives the same record, so the registration was saved to the settings file.
    EXPECT_EQ(load_settings(*t.app), expected);

    // One snapshot, sent before start with the OS was switched on; then the
    // switch, then both marks brought in line; the connection is woken.
    EXPECT_EQ(t.journal({"event", "autostart", "tray"}),
              (std::vector<std::string>{"event tiffel://status " + snapshot_after_registration(server.base_url(), false),
                                        "autostart enable", "tray check mute false", "tray check autostart true"}));
    EXPECT_TRUE(t.mark("autostart"));
    EXPECT_FALSE(t.mark("mute"));
    EXPECT_TRUE(t.app->autostart_model().enabled());
    EXPECT_TRUE(woken.ready());
    EXPECT_EQ(log.lines(), std::vector<LogLine>{});
}

TEST(Register, ARefusedAutostartOrAFailedSaveStillRegisters) {
    TestServer server;
    server.script(Route::Register, {200, {}, R"({"token":"t","user":)" + user_body + R"(,"org":)" + org_body + "}"});
    LogCapture log;
    BridgeApp t;
    // Autostart refuses and a folder blocks the settings file. Neither undoes the registration.
    t.app->autostart_model().fail_with("uitgeschakeld door beleid");
    std::filesystem::create_directories(*settings_path(*t.app));  // a folder where the file should go
    auto woken = t.core().conn_notify.notified();
    auto answer = t.call("register", profile_args(server.base_url(), "abc-1"));
    ASSERT_FALSE(answer.error) << *answer.error;
    EXPECT_EQ(answer.value->at("autostart"), false);
    EXPECT_EQ(answer.value->at("configured"), true);
    EXPECT_EQ(t.core().settings.copy().token, "t");
    EXPECT_EQ(t.journal({"tray"}), (std::vector<std::string>{"tray check mute false", "tray check autostart false"}));
    EXPECT_TRUE(woken.ready());
    auto lines = log.lines();
    // Only the failed save is logged; the refused autostart writes no line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "tiffelo_lib::settings");
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_TRUE(lines[0].text.starts_with("instellingen opslaan mislukt: ")) << lines[0];
    // A reason must follow the prefix.
    EXPECT_GT(lines[0].text.size(), std::string("instellingen opslaan mislukt: ").size());
}

TEST(Register, TheFlagsFollowTheReply) {
    // Without "pending", unverified follows email_verified. With "pending":true, pending is set
    // and unverified stays false even for an unverified email. With "pending":false and a verified
    // user, both flags are false.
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

TEST(Register, AFailureChangesNothingAUserOrTheServerCouldSee) {
    const auto unreachable = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    // A "pending" of null and a duplicate "token" key each make the whole body undecodable. The
    // address cases never reach a server.
    struct Case {
        std::optional<Reply> reply;  // none: the server address of `typed`
        std::string typed;
        std::string expected;
    } cases[] = {
        {Reply{409, {}, R"({"error":"Bestaat al"})"}, "", "Bestaat al"},
        {Reply{200, {}, R"({"token":"t","user":)" + user_body + R"(,"org":)" + org_body + R"(,"pending":null})"}, "",
         "error decoding response body"},
        {Reply{200, {}, R"({"token":"t","token":"u","user":)" + user_body + R"(,"org":)" + org_body + "}"}, "",
         "error decoding response body"},
        {std::nullopt, unreachable, "Kan " + unreachable + " niet bereiken"},
        {std::nullopt, "exa mple", "Ongeldig serveradres"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TestServer server;
        if (c.reply) server.script(Route::Register, *c.reply);
        LogCapture log;
        BridgeApp t;
        auto woken = t.core().conn_notify.notified();
        auto answer = t.call("register", profile_args(c.reply ? server.base_url() : c.typed, "A"));
        EXPECT_EQ(answer.error, c.expected);
        // Each failure leaves the settings, the live state, the journal, autostart, the marks, the
        // settings file, the wake-up and the log exactly as a fresh app has them.
        EXPECT_EQ(t.core().settings.copy(), Settings{});
        EXPECT_EQ(t.core().live.copy(), LiveState{});
        EXPECT_EQ(t.journal({"event", "autostart", "tray", "window"}), std::vector<std::string>{});
        EXPECT_FALSE(t.app->autostart_model().enabled());
        EXPECT_FALSE(t.mark("autostart"));
        EXPECT_TRUE(t.settings_file().empty());
        EXPECT_FALSE(woken.ready());
        EXPECT_EQ(log.lines(), std::vector<LogLine>{});
    }
}

TEST(UpdateProfile, StoresTheUserTellsThePagesAndWakesTheConnectionOnlyForAnUnconfirmedAddress) {
    // An unverified reply sets the flag and wakes the connection. A verified reply leaves the flag
    // as it was, so true stays true, and wakes nothing.
    struct Case {
        bool verified;
        bool unverified_before;
        bool unverified_after;
        bool wakes;
    } cases[] = {
        {false, false, true, true},
        {true, true, true, false},  // a confirmed address clears nothing and wakes nobody
        {true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.verified) + " " + ::testing::PrintToString(c.unverified_before));
        const std::string reply = std::string(R"({"id":"u1","name":"Kim","email":"k@x.nl","preference":"Koffie","email_verified":)") +
                                  (c.verified ? "true" : "false") + "}";
        TestServer server;
        server.script(Route::UpdateProfile, {200, {}, reply});
        LogCapture log;
        // The stored address has spaces and a trailing slash, yet the request still goes to
        // /api/me, so it is normalised when used.
        BridgeApp t(signed_in(" " + server.base_url() + "/ "));
        t.core().live.with([&](LiveState& live) { live.unverified = c.unverified_before; });
        auto woken = t.core().conn_notify.notified();
        auto answer = t.call("update_profile", {{"name", "Kim"}, {"email", "k@x.nl"}, {"preference", "Koffie"}});
        ASSERT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(answer.value, boost::json::parse(reply));
        EXPECT_EQ(woken.ready(), c.wakes);

        auto requests = server.requests(Route::UpdateProfile);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "PUT");
        EXPECT_EQ(requests[0].target, "/api/me");
        EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
        EXPECT_EQ(requests[0].body, R"({"name":"Kim","email":"k@x.nl","preference":"Koffie"})");

        auto live = t.core().live.copy();
        EXPECT_EQ(live.unverified, c.unverified_after);
        EXPECT_EQ(live.me, (UserInfo{"u1", "Kim", "k@x.nl", "Koffie", c.verified}));
        auto statuses = t.app->events_named("tiffel://status");
        ASSERT_EQ(statuses.size(), 1u);
        // org is null because signed_in gives no live organisation; me is the reply as written.
        EXPECT_NE(statuses[0].payload.find(R"("unverified":)" + std::string(c.unverified_after ? "true" : "false") +
                                           R"(,"org":null,"me":)" + reply),
                  std::string::npos)
            << statuses[0].payload;
        // Exactly one journal entry, the status event.
        EXPECT_EQ(t.journal({"event", "autostart", "tray", "window"}).size(), 1u);
        EXPECT_EQ(t.settings_file(), "");  // nothing saved
        EXPECT_EQ(log.lines(), std::vector<LogLine>{});
    }
}

TEST(UpdateProfile, FailuresLeaveTheStateAsItWas) {
    TestServer server;
    // The first call gets the 400 and its error text, the second a 200 with trailing bytes that
    // fail decoding.
    server.script_sequence(Route::UpdateProfile,
                           {{400, {}, R"({"error":"Naam ontbreekt"})"}, {200, {}, R"({"id":"u1"} x)"}});
    LogCapture log;
    BridgeApp t(signed_in(server.base_url()));
    auto woken = t.core().conn_notify.notified();
    boost::json::object args{{"name", ""}, {"email", ""}, {"preference", ""}};
    EXPECT_EQ(t.call("update_profile", args).error, "Naam ontbreekt");
    EXPECT_EQ(t.call("update_profile", args).error, "error decoding response body");
    EXPECT_EQ(t.core().live.copy(), LiveState{});
    EXPECT_EQ(t.journal({"event", "autostart", "tray", "window"}), std::vector<std::string>{});
    EXPECT_FALSE(woken.ready());

    auto port = testing::closed_port();
    BridgeApp away(signed_in("http://127.0.0.1:" + std::to_string(port)));
    // For this command an unreachable server gives the full request URL in the text, not the "Kan
    // … niet bereiken" form the other requests use.
    EXPECT_EQ(away.call("update_profile", args).error,
              "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/api/me)");

    BridgeApp signed_out;
    // Without a token the command is refused with the fixed text.
    EXPECT_EQ(signed_out.call("update_profile", args).error, "Niet aangemeld");
    EXPECT_EQ(log.lines(), std::vector<LogLine>{});
}

TEST(ResendVerification, PostsWithTheTokenReadsNoBodyAndChangesNothing) {
    TestServer server;
    // A 202 with a non-JSON body still succeeds with a null answer, so the body is not read on
    // success.
    server.script_sequence(Route::ResendVerification,
                           {{202, {}, "not json"}, {500, {}, R"({"error":"te vaak"})"}});
    LogCapture log;
    BridgeApp t(signed_in(server.base_url() + "/"));
    auto woken = t.core().conn_notify.notified();
    auto first = t.call("resend_verification");
    EXPECT_FALSE(first.error) << *first.error;
    EXPECT_EQ(first.value, boost::json::value(nullptr));
    EXPECT_EQ(t.call("resend_verification").error, "te vaak");
    auto requests = server.requests(Route::ResendVerification);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/me/resend-verification");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(t.journal({"event", "autostart", "tray", "window"}), std::vector<std::string>{});
    EXPECT_EQ(t.core().live.copy(), LiveState{});
    EXPECT_FALSE(woken.ready());

    auto base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    BridgeApp away(signed_in(base + "/"));
    // The trailing slash of the stored address is dropped from the unreachable text.
    EXPECT_EQ(away.call("resend_verification").error, "Kan " + base + " niet bereiken");
    BridgeApp signed_out;
    EXPECT_EQ(signed_out.call("resend_verification").error, "Niet aangemeld");
    EXPECT_EQ(log.lines(), std::vector<LogLine>{});
}

TEST(LookupOrg, ThroughTheBridgeAnswersTheRecordAndChangesNothing) {
    TestServer server;
    server.script(Route::LookupOrg, {200, {}, R"({"extra":1,"code":"ABC-1","name":"Kantoor","version":7})"});
    LogCapture log;
    BridgeApp t;
    auto woken = t.core().conn_notify.notified();
    auto answer = t.call("lookup_org", {{"serverUrl", server.base_url()}, {"code", "abc-1"}});
    ASSERT_FALSE(answer.error) << *answer.error;
    EXPECT_EQ(answer.value,
              boost::json::parse(R"({"code":"ABC-1","name":"Kantoor","logo_url":null,"tune_url":null,"version":7})"));
    // A blank code is refused before sending, so the server still holds just the one request.
    EXPECT_EQ(t.call("lookup_org", {{"serverUrl", server.base_url()}, {"code", " "}}).error,
              "Vul de organisatiecode in");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(t.journal({"event", "autostart", "tray", "window"}), std::vector<std::string>{});
    EXPECT_EQ(t.core().settings.copy(), Settings{});
    EXPECT_EQ(t.core().live.copy(), LiveState{});
    EXPECT_FALSE(woken.ready());
    EXPECT_EQ(log.lines(), std::vector<LogLine>{});
}

// An HTTP client that cannot be built is the fatal error "http client" of the
// command's task: the task ends, the page's call stays unanswered, the app
// goes on.
TEST(AccountCommands, AClientThatCannotBeBuiltEndsTheTaskWithoutAnAnswer) {
    TestServer server;
    server.script(Route::LookupOrg, {200, {}, org_body});
    const struct Case {
        std::string command;
        boost::json::object args;
    } cases[] = {
        {"lookup_org", {{"serverUrl", server.base_url()}, {"code", "abc-1"}}},
        {"register", profile_args(server.base_url(), "abc-1")},
        {"update_profile", {{"name", "Kim"}, {"email", "k@x.nl"}, {"preference", "Koffie"}}},
        {"resend_verification", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        BridgeApp t(signed_in(server.base_url()));
        LogCapture log;
        // The flag is set only around the invoke, so the following lookup gets a working client.
        curl_handles_fail = true;
        auto call = t.app->invoke(c.command, c.args);
        // The failing task is seen only through its log line, so the test waits for one line
        // instead of an answer.
        const bool ended = log.wait_lines(1);
        // Reset before the assertion: a failing ASSERT returns early and would otherwise leave
        // every later client unbuildable.
        curl_handles_fail = false;
        ASSERT_TRUE(ended);
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                                   {"tiffelo_lib", spdlog::level::err, "task " + c.command + " ended: http client"}}));
        EXPECT_EQ(call->answer_count(), 0u);
        auto after = t.call("lookup_org", {{"serverUrl", server.base_url()}, {"code", "abc-1"}});
        EXPECT_FALSE(after.error) << *after.error;
    }
    // One request per case, all from the follow-up lookups. No failed command reached the server.
    EXPECT_EQ(server.requests().size(), std::size(cases));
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
    // Ten redirects and then the 200 succeed.
    for (int i = 0; i < 10; ++i) ten.push_back(hop(i));
    ten.push_back(Reply(200, {}, org_body));
    server.script_sequence(Route::LookupOrg, ten);
    TestApp t;
    EXPECT_EQ(error_of(testing::run(t, lookup_org(server.base_url(), "A"))), "<success>");

    // An eleventh redirect is refused and reported with the same unreachable text as a closed
    // port.
    std::vector<Reply> eleven(11, hop(99));
    eleven.push_back(Reply(200, {}, org_body));
    server.script_sequence(Route::LookupOrg, eleven);
    EXPECT_EQ(error_of(testing::run(t, lookup_org(server.base_url(), "A"))),
              "Kan " + server.base_url() + " niet bereiken");
}

// The .invalid domain never resolves, so the lookup can only succeed through the proxy named in
// http_proxy. no_proxy and NO_PROXY are cleared so nothing exempts the host.
TEST(HttpClient, UsesTheProxyTheEnvironmentNames) {
    testing::TestServer proxy;
    proxy.script(Route::Other, Reply(200, {}, org_body));
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    TestApp t;
    // http_proxy is removed right after the call, so later tests do not go through this proxy even
    // if a check fails.
    auto org = testing::run(t, lookup_org("http://tiffelo.invalid", "abc"));
    ::unsetenv("http_proxy");
    EXPECT_EQ(error_of(org), "<success>");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The absolute-form target shows the request was sent to the proxy as a proxy request;
    // Route::Other is what matches it.
    EXPECT_EQ(requests[0].target, "http://tiffelo.invalid/api/orgs/ABC");
}

}  // namespace
}  // namespace tiffelo::net
