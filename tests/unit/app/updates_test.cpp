// The fixture first: it names gtest's namespace as `testing`.
#include "unit/desktop/fixture.hpp"

#include "app/startup.hpp"
#include "app/updates.hpp"
#include "log_lines.hpp"
#include "minisign_keys.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tiffelo::testing::LogLines;
using tiffelo::testing::read_file;
using tiffelo::testing::stand_in_program;
using tiffelo::testing::write_file;

namespace tiffelo::test {
namespace {

// The repository's public key: the fake updater needs one that reads.
constexpr const char* pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDQ5QzlCRjIxREIyNUUwMApSV1FBWHJJZDhwdWMx"
    "TkQyNkhMQkdZTjdEa1AxK0h1eUhLZXl2MWMzNGR6cVd3YnBRckJRWERxcwo=";
// The endpoint installed builds check. SlowCheck writes it into its journal line, and the expected
// calls compare against it.
constexpr const char* endpoint = "https://updates.example/latest.json";

shell::Bytes bytes_of(const std::string& s) { return shell::Bytes(s.begin(), s.end()); }

// Finds no update, after `takes` of clock time: a check over the network.
class SlowCheck final : public shell::UpdateClient {
public:
    // Advancing the manual clock inside check() makes the pass itself take time. This lets the
    // test see the next wait counted from the pass's end.
    SlowCheck(HeadlessApp& app, rt::ManualClock& clock, rt::Duration takes) : app_(app), clock_(clock), takes_(takes) {}
    shell::Result<std::optional<shell::UpdateOffer>> check() override {
        app_.note(std::string("updater check ") + endpoint);
        clock_.advance(takes_);
        return std::optional<shell::UpdateOffer>{};
    }
    // Download and install fail if reached, but a check that finds nothing never reaches them.
    shell::Result<shell::Bytes> download(const shell::UpdateOffer&) override { return fail(shell::Error{"none"}); }
    shell::Result<void> install(const shell::Bytes&) override { return fail(shell::Error{"none"}); }

private:
    HeadlessApp& app_;
    rt::ManualClock& clock_;
    rt::Duration takes_;
};

class Updates : public AppFixture {
protected:
    void SetUp() override {
        // The manual clock has to be in the options before the app is built, so SetUp builds its
        // own app around it.
        clock = std::make_shared<rt::ManualClock>();
        auto options = HeadlessOptions::in(root);
        options.runtime.clock = clock;
        app = std::make_unique<HeadlessApp>(options);
        Settings settings;
        settings.server_url = "https://srv.example/";
        manage_core(settings);
        app->updater_model().set_settings({{endpoint}, pubkey, "passive", std::nullopt});
        fs::create_directories(root / "bin");
        exe = root / "bin" / "tiffelo";
        // The executable holds a small program tagged "old" and is made runnable by its owner. The
        // tests can tell versions apart by content and can start it.
        write_file(exe, stand_in_program("old"));
        fs::permissions(exe, fs::perms::owner_all);
    }

    // An uninstall file beside the executable marks an installed build. Without it, the build is
    // treated as portable.
    void installed() { write_file(root / "bin" / "uninstall", ""); }
    void offer(const char* version) {
        // Scripts the model's next check to offer this version.
        app->updater_model().script_check(
            std::optional<shell::UpdateOffer>(shell::UpdateOffer{*SemVer::parse(version), "https://x/y", "sig"}));
    }
    // The "updater " prefix keeps only the updater model's journal lines.
    std::vector<std::string> updater_calls() { return journal({"updater "}); }
    std::vector<std::string> restarts_and_exits() {
        std::vector<std::string> out;
        if (app->restart_requested()) out.push_back("restart");
        if (auto code = app->exit_code()) out.push_back("exit " + std::to_string(*code));
        return out;
    }
    std::optional<std::string> started() {
        // A started program leaves a "started" file beside the executable. This polls every 10 ms
        // for up to 10 s and returns the file's content, or nullopt on timeout.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(root / "bin" / "started")) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return read_file(root / "bin" / "started");
    }

    // Starts the task and waits until it sleeps.
    void start_loop() {
        // Waiting for one pending timer means the task has reached its first sleep, so
        // next_deadline() is meaningful.
        app->runtime().spawn(app::update_loop(*app, exe), "update_loop");
        ASSERT_TRUE(clock->wait_for_pending(1, 10s));
    }
    // Moves time on by `by` and waits until the task sleeps again.
    void advance(rt::Duration by) {
        clock->advance(by);
        // Waiting for the next sleep means whatever the woken task did has finished before the
        // test looks.
        ASSERT_TRUE(clock->wait_for_pending(1, 10s));
    }

    std::shared_ptr<rt::ManualClock> clock;
    fs::path exe;
    LogLines log;
};

TEST_F(Updates, FirstPassAfterTwentySecondsThenEverySixHoursAfterThePass) {
    installed();
    app->updater_model().use_client_factory([this](const shell::UpdaterSettings&) {
        // Each check moves the clock on by 10 minutes while it runs.
        return shell::Result<std::unique_ptr<shell::UpdateClient>>(std::make_unique<SlowCheck>(*app, *clock, 10min));
    });
    const auto start = clock->now();
    start_loop();
    EXPECT_EQ(clock->next_deadline(), start + 20s);
    advance(19s);
    EXPECT_TRUE(updater_calls().empty());
    advance(1s);
    EXPECT_EQ(updater_calls(), std::vector<std::string>{std::string("updater check ") + endpoint});
    EXPECT_EQ(clock->now(), start + 20s + 10min) << "the pass took its time";
    // 21600 s is six hours, counted from the pass's end. The second check falls at start plus 6 h
    // 10 min 20 s, not at 6 h 20 s.
    EXPECT_EQ(clock->next_deadline(), clock->now() + 21600s) << "six hours after the end of the pass";
    advance(21599s);
    EXPECT_EQ(updater_calls().size(), 1u);
    // One second short of the deadline nothing ran; this last second brings the second check.
    advance(1s);
    EXPECT_EQ(updater_calls().size(), 2u);
}

TEST_F(Updates, ACoffeeRoundPostponesThePassByAFullInterval) {
    installed();
    // A round in progress in the live state is what postpones the pass.
    core(*app).live.with([](LiveState& live) { live.round = RoundStarted{"r1", "Bram", 0, 90, false}; });
    start_loop();
    advance(20s);
    EXPECT_TRUE(updater_calls().empty()) << "the first check too";
    // The skipped pass is not retried early; the next try waits a full 21600 s from now.
    EXPECT_EQ(clock->next_deadline(), clock->now() + 21600s);
    // Ending the round lets the postponed pass run at that deadline.
    core(*app).live.with([](LiveState& live) { live.round.reset(); });
    advance(21600s);
    EXPECT_EQ(updater_calls().size(), 1u);
}

TEST_F(Updates, PortableBuildChecksTheManifestOnItsOwnServer) {
    struct Case {
        std::string server_url;
        std::optional<std::string> manifest;  // none: not available
    };
    const std::vector<Case> cases{
        {"https://srv.example/", "https://srv.example/updates/latest-portable.json"},
        {"  https://srv.example  ", "https://srv.example/updates/latest-portable.json"},
        {"https://srv.example:8443/base", "https://srv.example:8443/base/updates/latest-portable.json"},
        {"http://srv.example", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_url);
        core(*app).settings.with([&](Settings& s) { s.server_url = c.server_url; });
        app->clear_journal();
        // Counting before and after shows that each unusable URL adds exactly one such info line.
        const auto before = log.starting("info tiffelo_lib updater niet beschikbaar: ").size();
        app::update_pass(*app, exe);
        if (c.manifest) {
            EXPECT_EQ(updater_calls(), std::vector<std::string>{"updater check " + *c.manifest});
        } else {
            EXPECT_TRUE(updater_calls().empty());
            EXPECT_EQ(log.starting("info tiffelo_lib updater niet beschikbaar: ").size(), before + 1);
        }
    }
}

TEST_F(Updates, PortableUpdateIsSwappedInAndStartedThenTheProcessExits) {
    // Without installed(), this is the portable path: check the server's manifest, then download.
    offer("0.2.0");
    const auto update = stand_in_program("new");
    app->updater_model().script_download(bytes_of(update));
    app::update_pass(*app, exe);
    EXPECT_EQ(updater_calls(), (std::vector<std::string>{
                                   "updater check https://srv.example/updates/latest-portable.json",
                                   "updater download 0.2.0"}));
    EXPECT_TRUE(log.contains("info tiffelo_lib update 0.2.0 gevonden, exe vervangen"));
    EXPECT_EQ(read_file(exe), update);
    // After the swap, the executable holds the new bytes and the old ones sit in tiffelo.old.
    EXPECT_EQ(read_file(root / "bin" / "tiffelo.old"), stand_in_program("old"));
    EXPECT_EQ(started(), "new --relaunch\n");
    // The new program is started with --relaunch, and this process exits with 0 instead of asking
    // for a restart.
    EXPECT_EQ(restarts_and_exits(), std::vector<std::string>{"exit 0"});

    // The next start removes the leftovers.
    write_file(root / "bin" / "tiffelo.new", "partial");
    app::remove_leftovers(exe);
    EXPECT_FALSE(fs::exists(root / "bin" / "tiffelo.old"));
    EXPECT_FALSE(fs::exists(root / "bin" / "tiffelo.new"));
    EXPECT_EQ(read_file(exe), update);
}

TEST_F(Updates, PortableFailuresAreLoggedAndTheProgramGoesOn) {
    struct Case {
        const char* name;
        shell::Result<std::optional<shell::UpdateOffer>> check;
        shell::Result<shell::Bytes> download;
        std::function<void()> arrange;
        std::string line;
        bool exe_unchanged;
    };
    const auto update = shell::UpdateOffer{*SemVer::parse("0.2.0"), "https://x/y", "sig"};
    // Failures before the swap leave the executable unchanged. When the new program cannot start,
    // the swap has already happened, so only that case expects a changed executable. No case
    // starts anything, restarts or exits.
    const std::vector<Case> cases{
        {"check fails", fail(shell::Error{"the update endpoint answered with status 500"}), bytes_of("x"), [] {},
         "info tiffelo_lib update check: the update endpoint answered with status 500", true},
        {"download refused", std::optional(update), fail(shell::Error{"the update's signature does not verify"}),
         [] {}, "info tiffelo_lib update downloaden: the update's signature does not verify", true},
        {"swap fails", std::optional(update), bytes_of(stand_in_program("new")),
         [this] { fs::create_directory(root / "bin" / "tiffelo.new"); },
         "error tiffelo_lib exe vervangen mislukt: Is a directory", true},
        {"new program does not start", std::optional(update), bytes_of("not a program"), [] {},
         "error tiffelo_lib::portable nieuwe versie starten mislukt: Exec format error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh bin folder that holds only the old program.
        fs::remove_all(root / "bin");
        fs::create_directories(root / "bin");
        write_file(exe, stand_in_program("old"));
        fs::permissions(exe, fs::perms::owner_all);
        // For the swap case, a folder named tiffelo.new blocks the path the swap writes to, and it
        // fails with "Is a directory".
        c.arrange();
        app->updater_model().script_check(c.check);
        app->updater_model().script_download(c.download);
        app::update_pass(*app, exe);
        EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(read_file(exe) == stand_in_program("old"), c.exe_unchanged);
        EXPECT_FALSE(fs::exists(root / "bin" / "started"));
        EXPECT_TRUE(restarts_and_exits().empty());
    }
}

TEST_F(Updates, InstalledBuildInstallsThenRestartsUnlessSomethingFails) {
    installed();
    struct Case {
        const char* name;
        shell::Result<shell::Bytes> download;
        shell::Result<void> install;
        std::vector<std::string> calls;
        std::vector<std::string> after;
    };
    // "installer" is 9 bytes, hence "updater install 9 bytes". A failed download stops before
    // install, and only full success requests a restart.
    const std::vector<Case> cases{
        {"both succeed", bytes_of("installer"), shell::Result<void>{},
         {"updater download 0.2.0", "updater install 9 bytes"}, {"restart"}},
        {"download fails", fail(shell::Error{"bad signature"}), shell::Result<void>{}, {"updater download 0.2.0"}, {}},
        {"install fails", bytes_of("installer"), fail(shell::Error{"cannot run"}),
         {"updater download 0.2.0", "updater install 9 bytes"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Running TearDown and SetUp again gives each case a fresh app, clock and updater model.
        TearDown();
        SetUp();
        installed();
        offer("0.2.0");
        app->updater_model().script_download(c.download);
        app->updater_model().script_install(c.install);
        const auto logged = log.lines().size();
        app::update_pass(*app, exe);
        auto calls = updater_calls();
        ASSERT_FALSE(calls.empty());
        // Installed builds check the configured endpoint, not the server's manifest.
        EXPECT_EQ(calls.front(), std::string("updater check ") + endpoint);
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.calls);
        EXPECT_EQ(restarts_and_exits(), c.after);
        // Only the "found, installing" line is logged; a failed download or install adds nothing.
        ASSERT_EQ(log.lines().size(), logged + 1) << "failures of download and install are not logged";
        EXPECT_EQ(log.lines().back(), "info tiffelo_lib update 0.2.0 gevonden, installeren");
        // The installed path never writes the executable itself.
        EXPECT_EQ(read_file(exe), stand_in_program("old"));
    }
}

}  // namespace
}  // namespace tiffelo::test
