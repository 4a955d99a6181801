/*
 * Checks loading and saving of the settings file and the helpers around it. Loading returns
 * Settings rather than an error: a missing, empty or rejected file gives the defaults. One bad
 * part rejects the whole file, while unknown keys are skipped. Saving writes the pretty form
 * through a temporary file beside settings.json, leaves the file owner-only and removes the
 * leftovers of killed saves; on failure it logs and keeps the old file. A fixture gives each test
 * its own folder, and the remaining tests cover the headless app's roaming folder, server URL
 * trimming and the connection parameters.
 */
#include "core/log.hpp"
#include "core/settings.hpp"
#include "shell/headless/headless_app.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tiffelo {
namespace {

namespace fs = std::filesystem;

// The exact bytes that a save of default Settings writes: two-space indent, one key per line,
// fields in declared order and no final line break.
const std::string default_file =
    "{\n"
    "  \"server_url\": \"https://cup.tiffelo.app\",\n"
    "  \"org_code\": null,\n"
    "  \"token\": null,\n"
    "  \"muted\": false,\n"
    "  \"volume\": 0.8\n"
    "}";

class SettingsFile : public testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep concurrent runs and separate tests apart, and remove_all
        // clears whatever a crashed earlier run left. path_ sits in an app folder that is not
        // created here, so tests can see whether a load or save creates it.
        dir_ = fs::temp_directory_path() / ("tiffelo-settings-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "app" / "settings.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    Settings load_text(std::string_view text) {
        fs::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary) << text;
        return load_settings_file(path_);
    }

    std::string file_text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream buf;
        buf << in.rdbuf();
        return buf.str();
    }

    fs::path dir_;
    fs::path path_;
};

// Starts from the defaults and applies one change, so an expected value states only what differs.
Settings with(auto change) {
    Settings s;
    change(s);
    return s;
}

// Loading alone creates neither the file nor its folder.
TEST_F(SettingsFile, NoFileGivesTheDefaultsAndCreatesNone) {
    EXPECT_EQ(load_settings_file(path_), Settings{});
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(fs::exists(path_.parent_path()));
}

struct Shape {
    std::string text;
    Settings expected;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.text; }

class SettingsShapes : public SettingsFile, public testing::WithParamInterface<Shape> {};

TEST_P(SettingsShapes, LoadsAsExpected) { EXPECT_EQ(load_text(GetParam().text), GetParam().expected); }

// Every field differs from its default, so a load that keeps any default is caught.
const Settings full = with([](Settings& s) {
    s.server_url = "http://localhost:8080/";
    s.org_code = "ABC-1234";
    s.token = "t0k";
    s.muted = true;
    s.volume = 0.25f;
});

// Object keys may come in any order. The array form follows declared order and may be short, but
// not longer than five. Empty or blank text gives the defaults, and unknown keys, Muted included,
// are skipped. Any bad part rejects the whole file: a duplicate key, null for a non-optional
// field, a string for muted or volume, trailing text, bytes before the brace, or the byte-escaped
// strings. volume takes integers, 1e39 becomes FLT_MAX and 1e400 fails. Nesting passes 126 arrays
// and fails 127.
INSTANTIATE_TEST_SUITE_P(Shapes, SettingsShapes, testing::Values(
    Shape{R"({"server_url":"http://localhost:8080/","org_code":"ABC-1234","token":"t0k","muted":true,"volume":0.25})", full},
    Shape{R"(["http://localhost:8080/","ABC-1234","t0k",true,0.25])", full},
    Shape{"\n\t {\"volume\":0.25,\"muted\":true,\"token\":\"t0k\",\"org_code\":\"ABC-1234\",\"server_url\":\"http://localhost:8080/\"} \r\n", full},
    Shape{"{}", Settings{}},
    Shape{"[]", Settings{}},
    Shape{" \n\t", Settings{}},
    Shape{"", Settings{}},
    Shape{R"({"muted":true,"extra":{"a":[1,{"b":null}],"c":"d"},"Muted":1})", with([](Settings& s) { s.muted = true; })},
    Shape{R"({"org_code":"A","org_code":"B"})", Settings{}},
    Shape{R"({"org_code":null,"org_code":"B"})", Settings{}},
    Shape{R"({"token":null,"org_code":"X","muted":true})", with([](Settings& s) { s.org_code = "X"; s.muted = true; })},
    Shape{R"({"token":""})", with([](Settings& s) { s.token = ""; })},
    Shape{R"({"server_url":null,"muted":true})", Settings{}},
    Shape{R"({"muted":"true","token":"t"})", Settings{}},
    Shape{R"({"volume":null,"token":"t"})", Settings{}},
    Shape{R"({"volume":"0.5","token":"t"})", Settings{}},
    Shape{R"({"volume":1})", with([](Settings& s) { s.volume = 1.0f; })},
    Shape{R"({"volume":-2})", with([](Settings& s) { s.volume = -2.0f; })},
    Shape{R"({"volume":1e39})", with([](Settings& s) { s.volume = FLT_MAX; })},
    Shape{R"({"volume":1e400,"token":"t"})", Settings{}},
    Shape{"\xEF\xBB\xBF{\"token\":\"t\"}", Settings{}},
    Shape{R"({"token":"t"} x)", Settings{}},
    Shape{R"({"token":"t"}{})", Settings{}},
    Shape{"{\"token\":\"\xC3\x28\"}", Settings{}},
    Shape{"{\"token\":\"t\",\"x\":\"\xFF\"}", Settings{}},
    Shape{R"(["https://x/"])", with([](Settings& s) { s.server_url = "https://x/"; })},
    Shape{R"(["https://x/",null,null,false,0.8,1])", Settings{}},
    Shape{R"("https://x/")", Settings{}},
    Shape{"{\"token\":\"t\",\"x\":" + std::string(126, '[') + std::string(126, ']') + "}", with([](Settings& s) { s.token = "t"; })},
    Shape{"{\"token\":\"t\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}", Settings{}}));

TEST_F(SettingsFile, SavesThePrettyFormWithoutFinalLineBreak) {
    save_settings_file(Settings{}, path_);
    EXPECT_EQ(file_text(), default_file);

    Settings s = full;
    s.token = "a\"b\\c\n\x01";
    s.volume = 1.0f;
    save_settings_file(s, path_);
    EXPECT_EQ(file_text(),
              "{\n"
              "  \"server_url\": \"http://localhost:8080/\",\n"
              "  \"org_code\": \"ABC-1234\",\n"
              "  \"token\": \"a\\\"b\\\\c\\n\\u0001\",\n"
              "  \"muted\": true,\n"
              "  \"volume\": 1.0\n"
              "}");
    EXPECT_EQ(load_settings_file(path_), s);
}

// The old file is 10000 bytes with mode 0644. Afterwards the mode is 0600, the shorter record has
// replaced the file whole with no tail left, and no other entry remains in the folder.
TEST_F(SettingsFile, SavedFileIsOwnerOnlyAndReplacedWhole) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_) << std::string(10000, 'x');
    ::chmod(path_.c_str(), 0644);

    save_settings_file(full, path_);

    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_settings_file(path_), full);
    auto entries = std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator{});
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

// A writer killed at a random moment of a save leaves its temporary file (a
// whole record, token included) beside settings.json; the next load or save
// removes every such leftover and nothing else.
TEST_F(SettingsFile, LeftoversOfAKilledSaveAreRemoved) {
    const auto folder = path_.parent_path();
    save_settings_file(full, path_);
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(".settings.json.")) names.push_back(e.path().filename());
        return names;
    };
    // A kill may land between two saves, so up to 200 children are tried until one leaves a
    // temporary file behind.
    for (int attempt = 0; attempt < 200 && leftovers().empty(); ++attempt) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) save_settings_file(full, path_);
        }
        // Kill it once it is inside a save (its temporary file exists).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (leftovers().empty() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The test and the child both save the same record, so after any kill settings.json must
        // still hold exactly that text.
        EXPECT_EQ(file_text(), write_settings(full)) << "torn or missing after a kill";
    }
    ASSERT_FALSE(leftovers().empty()) << "no save was ever killed half-way";
    {
        std::ifstream in(folder / leftovers()[0], std::ios::binary);
        std::ostringstream held;
        held << in.rdbuf();
        // The child may die mid-write, so a leftover holds a prefix of the record rather than
        // always all of it.
        EXPECT_TRUE(write_settings(full).starts_with(held.str())) << "a leftover is (part of) a saved record";
    }

    // Names that only look alike stay.
    const std::vector<std::string> others = {".settings.json.bak", ".settings.json.ABCDEFG", "settings.json.ABCDEF",
                                             ".other.json.ABCDEF"};
    // None of these is removed: a longer or shorter suffix, a missing leading dot and another base
    // name all differ from the stale name removed below.
    for (const auto& name : others) std::ofstream(folder / name) << "x";
    EXPECT_EQ(load_settings_file(path_), full);
    // The two look-alikes starting with .settings.json. remain, and the killed save's leftover is
    // gone, so the load did the removing.
    EXPECT_TRUE(leftovers().size() == 2u) << "only the look-alikes are left";

    // A leftover made after the load is removed by the next save.
    std::ofstream(folder / ".settings.json.Q1w2E3") << "stale";
    save_settings_file(Settings{}, path_);
    for (const auto& name : leftovers()) EXPECT_NE(name, ".settings.json.Q1w2E3");
    for (const auto& name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(file_text(), default_file);
}

TEST_F(SettingsFile, FailedSaveIsLoggedAndKeepsTheOldFile) {
    auto out = std::make_shared<std::ostringstream>();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out);
    // Level, logger name and message only, so the expected line can be matched as plain text.
    sink->set_pattern("%l %n %v");
    log::set_sinks({sink});

    // A plain file where the folder should be: nothing can be written.
    std::ofstream(path_.parent_path()) << "not a folder";
    save_settings_file(full, path_);
    EXPECT_NE(out->str().find("error tiffelo_lib::settings instellingen opslaan mislukt: Not a directory"),
              std::string::npos)
        << out->str();

    // A folder that cannot be written to: the old file stays as it was.
    fs::remove(path_.parent_path());
    save_settings_file(Settings{}, path_);
    // Root ignores permission bits, so the check on an unwritable folder runs only for other
    // users.
    if (::geteuid() != 0) {
        // Read and search rights but no write: the save can create nothing in the folder, and the
        // default text saved just before must stay.
        fs::permissions(path_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        save_settings_file(full, path_);
        fs::permissions(path_.parent_path(), fs::perms::owner_all);
        EXPECT_EQ(file_text(), default_file);
    }
    log::set_sinks({});
}

TEST_F(SettingsFile, LivesInTheApplicationsRoamingFolder) {
    shell::headless::HeadlessApp app(shell::headless::HeadlessOptions::in(dir_));
    auto path = settings_path(app);
    ASSERT_TRUE(path);
    // The file lives under the app's identifier in the roaming folder, which the headless options
    // place at roaming inside dir_.
    EXPECT_EQ(*path, dir_ / "roaming" / app.info().identifier / "settings.json");
    EXPECT_EQ(load_settings(app), Settings{});
    save_settings(full, app);
    EXPECT_TRUE(fs::exists(*path));
    EXPECT_EQ(load_settings(app), full);
}

TEST_F(SettingsFile, WithoutARoamingFolderNothingIsReadOrWritten) {
    shell::headless::HeadlessOptions options = shell::headless::HeadlessOptions::in(dir_);
    options.roaming_data_dir.reset();
    shell::headless::HeadlessApp app(options);
    // Without a roaming folder there is no path: loading gives the defaults and saving creates
    // nothing.
    EXPECT_EQ(settings_path(app), std::nullopt);
    EXPECT_EQ(load_settings(app), Settings{});
    save_settings(full, app);
    EXPECT_FALSE(fs::exists(dir_ / "roaming"));
}

struct Trim {
    std::string stored;
    std::string trimmed;
};

class TrimServerUrl : public testing::TestWithParam<Trim> {};

TEST_P(TrimServerUrl, RemovesWhiteSpaceThenTrailingSlashes) {
    EXPECT_EQ(trim_server_url(GetParam().stored), GetParam().trimmed);
}

// White space goes from both ends first, then every trailing slash, and white space is not trimmed
// again, so a space exposed by removing a final slash stays. The byte-escaped cases show
// multi-byte sequences trimmed as white space, while the leading sequence of the last case is
// kept.
INSTANTIATE_TEST_SUITE_P(Cases, TrimServerUrl, testing::Values(
    Trim{" \thttps://x.nl/api//\t ", "https://x.nl/api"},
    Trim{"https://x.nl/ /", "https://x.nl/ "},
    Trim{"https://x.nl/ ", "https://x.nl"},
    Trim{"/", ""},
    Trim{"https://", "https:"},
    Trim{"", ""},
    Trim{"\xE3\x80\x80\xC2\xA0https://x.nl\xE2\x80\xA8\xC2\x85", "https://x.nl"},
    Trim{"\xE2\x80\x8Bhttps://x.nl", "\xE2\x80\x8Bhttps://x.nl"}));

struct Params {
    std::string server_url;
    std::optional<std::string> token;
    std::optional<ConnectionParams> expected;
};

class ConnectionParamsOf : public testing::TestWithParam<Params> {};

TEST_P(ConnectionParamsOf, Settings) {
    Settings s;
    s.server_url = GetParam().server_url;
    s.token = GetParam().token;
    EXPECT_EQ(connection_params(s), GetParam().expected);
}

// Without a token there are no parameters, but an empty token is enough. The trimmed URL has http
// turned into ws and https into wss, with /api/ws appended after any path, and the token is passed
// on untrimmed. Scheme matching is case-sensitive, other schemes fail, and a bare scheme with
// nothing after it fails.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionParamsOf, testing::Values(
    Params{"https://x.nl", std::nullopt, std::nullopt},
    Params{"https://x.nl", "", ConnectionParams{"wss://x.nl/api/ws", ""}},
    Params{" https://x.nl/tiffel/ ", " tok ", ConnectionParams{"wss://x.nl/tiffel/api/ws", " tok "}},
    Params{"http://127.0.0.1:8080", "t", ConnectionParams{"ws://127.0.0.1:8080/api/ws", "t"}},
    Params{"HTTPS://x.nl", "t", std::nullopt},
    Params{"ftp://x.nl", "t", std::nullopt},
    Params{"https://", "t", std::nullopt}));

}  // namespace
}  // namespace tiffelo
