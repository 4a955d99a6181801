// The desktop's updater against a local https server: the check, the download
// with its minisign check (key pairs of the minisign tool), and the update
// task's portable and installed paths on the headless shell.

#include "support.hpp"

#include "app/updates.hpp"
#include "log_lines.hpp"
#include "minisign_keys.hpp"
#include "shell/updater/client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tiffelo::testing {
namespace {

// PortableUpdate configures no endpoint, so its tests rely on the update pass fetching this path
// below the app's server_url; serve() scripts it.
const std::string manifest_path = "/updates/latest-portable.json";
const std::string file_path = "/files/tiffelo";

// Builds a manifest with a single linux-x86_64 entry; the values are pasted in unescaped, so
// callers pass strings without quotes or backslashes.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           url + R"(","signature":")" + signature + R"("}}})";
}

// TestServer adds Content-Length itself, so only the content type is given here.
Reply json(int status, std::string body) { return Reply{status, {{"Content-Type", "application/json"}}, std::move(body)}; }

// Each test gets its own TLS server; the two minisign key pairs are made once for the whole suite.
class Updater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps separate test processes from sharing key files.
        keys_dir = fs::temp_directory_path() / ("tiffelo-updater-keys-" + std::to_string(::getpid()));
        key = new MinisignKey(keys_dir / "a");
        other = new MinisignKey(keys_dir / "b");
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        fs::remove_all(keys_dir);
    }

    Updater() : server(&trusted_pki()) {}

    std::string url(const std::string& path) const { return server.base_url() + path; }

    // The running version is fixed at 0.1.6, so a manifest offers an update only when its version
    // is greater; the callback counts installer starts.
    shell::UpdaterBuilder builder(std::optional<std::string> installer_kind = std::nullopt) {
        return shell::UpdaterBuilder({{url("/updates/latest.json")}, key->pubkey(), "passive", std::move(installer_kind)},
                                     updater::client_factory(*SemVer::parse("0.1.6"), [this] { ++installers_started; }));
    }

    static inline fs::path keys_dir;
    static inline MinisignKey* key = nullptr;
    static inline MinisignKey* other = nullptr;
    TestServer server;
    int installers_started = 0;
};

TEST_F(Updater, CheckOffersOnlyAGreaterVersionAndFailsOnBadAnswers) {
    const std::string plain = url("/files/plain");
    const std::string deb = url("/files/deb");
    // A manifest with a plain entry and a "-deb" entry, used to check that the installer kind
    // picks its own entry.
    const std::string both = R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":")" + plain +
                             R"(","signature":"s"},"linux-x86_64-deb":{"url":")" + deb + R"(","signature":"s"}}})";
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> kind;
        std::optional<std::string> version;  // offered
        std::optional<std::string> url;
        std::optional<std::string> error;  // part of the failure's text
    };
    // Against 0.1.6: a pre-release of 0.1.6 sorts below it, 0.1.7-beta.2 sorts above it, and
    // "+build.9" is ignored, so that case equals 0.1.6. Empty version and url mean no offer; error
    // holds a substring of the failure text.
    const std::vector<Case> cases{
        {"no content", Reply(204), {}, {}, {}, {}},
        {"equal version", json(200, manifest("0.1.6", plain, "s")), {}, {}, {}, {}},
        {"lower version", json(200, manifest("0.1.5", plain, "s")), {}, {}, {}, {}},
        {"our own pre-release is lower", json(200, manifest("0.1.6-rc.1", plain, "s")), {}, {}, {}, {}},
        {"greater version", json(200, manifest("0.2.0", plain, "s")), {}, "0.2.0", plain, {}},
        {"a greater pre-release", json(200, manifest("0.1.7-beta.2", plain, "s")), {}, "0.1.7-beta.2", plain, {}},
        {"build metadata does not count", json(200, manifest("0.1.6+build.9", plain, "s")), {}, {}, {}, {}},
        {"the installer kind's entry first", json(200, both), "deb", "0.2.0", deb, {}},
        {"without the kind's entry the plain one", json(200, manifest("0.2.0", plain, "s")), "deb", "0.2.0", plain, {}},
        {"server error", json(500, "{}"), {}, {}, {}, "status 500"},
        {"not found", json(404, "{}"), {}, {}, {}, "status 404"},
        {"not a manifest", Reply(200, {}, "<html>hello</html>"), {}, {}, {}, "not JSON"},
        {"a manifest without version", json(200, R"({"url":"x","signature":"s"})"), {}, {}, {}, "version"},
        {"no entry for this platform",
         json(200, R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"x","signature":"s"}}})"), {}, {}, {},
         "linux-x86_64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // script_path replaces the previous case's reply for this path and takes precedence over
        // route replies.
        server.script_path("/updates/latest.json", c.reply);
        // A fresh client for each case, because the installer kind is part of the builder's
        // settings.
        auto client = builder(c.kind).build();
        ASSERT_TRUE(client) << client.error().message;
        // check() yields an error on failure and an empty optional when no greater version is
        // offered.
        auto offer = (*client)->check();
        if (c.error) {
            ASSERT_FALSE(offer);
            EXPECT_NE(offer.error().message.find(*c.error), std::string::npos) << offer.error().message;
            continue;
        }
        ASSERT_TRUE(offer) << offer.error().message;
        ASSERT_EQ(offer->has_value(), c.version.has_value());
        if (c.version) {
            EXPECT_EQ((*offer)->version.to_string(), *c.version);
            EXPECT_EQ((*offer)->download_url, *c.url);
            EXPECT_EQ((*offer)->signature, "s");
        }
    }
    // Plain requests: no headers of the program's own.
    auto requests = server.requests();
    // Every case fetched the same path, so the list is not empty and each entry is checked below.
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.target, "/updates/latest.json");
        // gtest evaluates the streamed message only when the expectation fails, that is when the
        // header is present and the dereference has a value.
        EXPECT_FALSE(r.header("User-Agent")) << *r.header("User-Agent");
        EXPECT_FALSE(r.header("Authorization"));
    }
}

TEST_F(Updater, RedirectsAreFollowedOverHttpsOnly) {
    // A redirect within the same https server is followed to the moved manifest.
    server.script_path("/updates/latest.json", Reply(302, {{"Location", url("/moved.json")}}));
    server.script_path("/moved.json", json(200, manifest("0.2.0", url(file_path), "s")));
    // value() throws if the build fails, which ends the test.
    auto offer = builder().build().value()->check();
    ASSERT_TRUE(offer) << offer.error().message;
    ASSERT_TRUE(*offer);

    // A plain http server that would answer: the redirect to it is not followed.
    TestServer plain;
    plain.script_path("/moved.json", json(200, manifest("0.2.0", url(file_path), "s")));
    server.script_path("/updates/latest.json", Reply(302, {{"Location", plain.base_url() + "/moved.json"}}));
    auto refused = builder().build().value()->check();
    // The check fails instead of following the redirect to http, and the plain server sees no
    // request at all.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(Updater, OnlyHttpsEndpointsAndAReadableKeyBuild) {
    const auto http = "http://127.0.0.1:" + std::to_string(server.port()) + "/updates/latest.json";
    auto b = builder();
    // endpoints() validates before it replaces anything; on an error the settings keep the old
    // list.
    auto replaced = b.endpoints({http});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "the update endpoint must use https: " + http);
    EXPECT_EQ(b.settings().endpoints, std::vector<std::string>{url("/updates/latest.json")}) << "unchanged";
    // One http entry among https ones is enough to reject the whole list.
    EXPECT_FALSE(b.endpoints({url("/a"), http})) << "every endpoint";
    EXPECT_EQ(b.endpoints({"no url at all"}).error().message, "the update endpoint is not a valid URL: no url at all");

    struct Case {
        const char* name;
        shell::UpdaterSettings settings;
        std::string error;
    };
    for (const auto& c : {Case{"configured http", {{http}, key->pubkey()}, "must use https"},
                          Case{"no endpoint", {{}, key->pubkey()}, "no update endpoint"},
                          Case{"bad key", {{url("/a")}, "bm90IGEga2V5"}, "public key"}}) {
        SCOPED_TRACE(c.name);
        // An empty callback is enough, since none of these builds succeeds.
        auto built = shell::UpdaterBuilder(c.settings, updater::client_factory(*SemVer::parse("0.1.6"), {})).build();
        ASSERT_FALSE(built);
        EXPECT_NE(built.error().message.find(c.error), std::string::npos) << built.error().message;
    }
    // Failed builds never reach the network.
    EXPECT_TRUE(server.requests().empty());
}

// The update task's pass on a portable build in a temporary folder.
class PortableUpdate : public Updater {
protected:
    // TestApp's server_url ends in "/"; the updater settings carry no endpoint. The client
    // factory's callback exits the app with 0, which the tests read through exit_code().
    void SetUp() override {
        Settings settings;
        settings.server_url = server.base_url() + "/";
        app.emplace(settings);
        app->app->updater_model().set_settings({{}, key->pubkey(), "passive", std::nullopt});
        app->app->updater_model().use_client_factory(
            updater::client_factory(app->app->info().version, [this] { app->app->exit(0); }));
        bin = app->root / "bin";
        fs::create_directories(bin);
        exe = bin / "tiffelo";
        write_file(exe, stand_in_program("old"));
        fs::permissions(exe, fs::perms::owner_all);
    }
    void serve(const std::string& program, const std::string& signature) {
        server.script_path(manifest_path, json(200, manifest("0.2.0", url(file_path), signature)));
        server.script_path(file_path, Reply(200, {{"Content-Type", "application/octet-stream"}}, program));
    }
    // Sorted so the comparison does not depend on the directory's order.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(bin)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::optional<TestApp> app;
    fs::path bin;
    fs::path exe;
    LogLines log;
};

TEST_F(PortableUpdate, AVerifiedProgramIsSwappedInAndStarted) {
    // Both signature forms the minisign tool makes (legacy with -l, prehashed without) must pass.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        const auto program = stand_in_program(legacy ? "new-legacy" : "new");
        serve(program, key->sign(program, legacy));
        app::update_pass(*app->app, exe);
        // The new program is started and writes its file on its own, so the test polls instead of
        // reading at once.
        ASSERT_TRUE(eventually([&] { return fs::exists(bin / "started"); }));
        EXPECT_EQ(read_file(bin / "started"), (legacy ? "new-legacy" : "new") + std::string(" --relaunch\n"));
        EXPECT_EQ(read_file(exe), program);
        // The replaced exe is kept as tiffelo.old next to the new one.
        EXPECT_EQ(files(), (std::vector<std::string>{"started", "tiffelo", "tiffelo.old"}));
        EXPECT_EQ(app->app->exit_code(), 0);
        EXPECT_TRUE(log.contains("info tiffelo_lib update 0.2.0 gevonden, exe vervangen"));
        // Rerunning teardown and setup gives the second round a fresh app and the "old" exe again.
        TearDown();
        SetUp();
    }
}

TEST_F(PortableUpdate, AnythingThatFailsTheSignatureCheckWritesNothing) {
    const auto program = stand_in_program("new");
    const auto good = key->sign(program);
    auto flipped = program;
    // XOR with 0x20 flips one bit of byte 12, so the content changes while its length stays.
    flipped[12] = static_cast<char>(flipped[12] ^ 0x20);
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
        std::string error;
    };
    const std::vector<Case> cases{
        {"a flipped byte in the file", flipped, good, "does not match the file"},
        {"signed with another key", program, other->sign(program), "not with the configured key"},
        {"another key id", program, MinisignKey::with_other_key_id(good), "not with the configured key"},
        {"a changed trusted comment", program,
         MinisignKey::with_line(good, 2, [](const std::string&) { return std::string("trusted comment: forged"); }),
         "trusted comment"},
        {"a truncated signature", program, good.substr(0, 100), "does not read"},
        {"no signature", program, "", "does not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.served, c.signature);
        // Only the lines logged by this pass are checked, so earlier cases do not count.
        const auto logged = log.lines().size();
        app::update_pass(*app->app, exe);
        auto lines = log.lines();
        // Exactly two lines: the found-update line, then the download failure that carries the
        // reason.
        ASSERT_EQ(lines.size(), logged + 2) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[logged], "info tiffelo_lib update 0.2.0 gevonden, exe vervangen");
        EXPECT_TRUE(lines[logged + 1].starts_with("info tiffelo_lib update downloaden: ")) << lines[logged + 1];
        EXPECT_NE(lines[logged + 1].find(c.error), std::string::npos) << lines[logged + 1];
        // Nothing was written into bin: no new file, no backup, and the exe still holds the old
        // program.
        EXPECT_EQ(files(), std::vector<std::string>{"tiffelo"});
        EXPECT_EQ(read_file(exe), stand_in_program("old"));
        // exit_code() stays empty because no exit was requested.
        EXPECT_FALSE(app->app->exit_code());
    }
}

TEST_F(PortableUpdate, InstalledBuildRunsTheVerifiedInstallerPrivatelyInPassiveMode) {
    // An uninstall file next to the exe makes the pass take the installer path, as the log line
    // below shows.
    write_file(bin / "uninstall", "");
    const auto marker = app->root / "installer-ran";
    // The script writes its arguments and the octal modes of itself and its folder to a temporary
    // file, then renames it, so the poll never sees a half-written marker.
    const auto installer = "#!/bin/sh\n{ echo \"$*\"; stat -c %a \"$0\" \"$(dirname \"$0\")\"; } > '" + marker.string() +
                           ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n";
    app->app->updater_model().set_settings({{url("/updates/latest.json")}, key->pubkey(), "passive", std::nullopt});
    server.script_path("/updates/latest.json", json(200, manifest("0.2.0", url("/files/setup"), key->sign(installer))));
    server.script_path("/files/setup", Reply(200, {}, installer));
    app::update_pass(*app->app, exe);
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    // "passive" from the settings arrives as --passive, and both the installer and its folder have
    // mode 700.
    EXPECT_EQ(read_file(marker), "--passive\n700\n700\n");
    EXPECT_EQ(app->app->exit_code(), 0);
    EXPECT_TRUE(log.contains("info tiffelo_lib update 0.2.0 gevonden, installeren"));
    // The installer path leaves the exe untouched.
    EXPECT_EQ(read_file(exe), stand_in_program("old"));
}

}  // namespace
}  // namespace tiffelo::testing
