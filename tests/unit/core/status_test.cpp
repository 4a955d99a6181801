/*
 * Tests how a status snapshot is built and written as JSON. Each StatusTest gets a Core with
 * default settings and a headless app in its own temporary folder, which has a bin subfolder.
 * Snapshots are built with a stub executable-path query that counts how often it is called. The
 * tests cover the full JSON of a fresh client and that the token is left out. They also cover how
 * configured and default_code follow from the settings, a launch-link code, a bracketed executable
 * name and bin/org-code.txt, and that live state is copied whole.
 */
#include "core/status.hpp"
#include "shell/headless/headless_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

namespace {

using namespace tiffelo;
namespace fs = std::filesystem;

// The start-with-OS state as the shell's plugin reports it; a failure counts as off.
bool plugin_autostart(shell::App& app) {
    auto enabled = app.autostart().is_enabled();
    // The value is only read after the check, so an error result gives false without being
    // dereferenced.
    return enabled && *enabled;
}

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests out of each
        // other's folders; remove_all then clears anything an earlier run left behind.
        dir = fs::temp_directory_path() / ("tiffelo-status-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // bin stands in for the executable's folder; org-code.txt and the pretend executable both
        // live there.
        fs::create_directories(dir / "bin");
        app = std::make_unique<shell::headless::HeadlessApp>(shell::headless::HeadlessOptions::in(dir));
        // state() relies on this Core being registered before any test body runs.
        app->manage(std::make_shared<Core>(Settings{}));
    }
    void TearDown() override {
        // The app is destroyed before its folder is removed, so it no longer uses the files being
        // deleted.
        app.reset();
        fs::remove_all(dir);
    }

    Core& state() { return core(*app); }

    void write_org_code_file(const std::string& bytes) {
        // Binary mode writes the bytes unchanged, so a BOM or a "\r\n" reaches the reader as
        // given.
        std::ofstream(dir / "bin" / "org-code.txt", std::ios::binary) << bytes;
    }

    // A snapshot as if the executable were bin/<name>; counts the path queries.
    StatusSnapshot snapshot(const std::string& exe_name) {
        // Each call of the lambda bumps queries, which lets a test prove the executable path was
        // never asked for.
        return build_status(*app, plugin_autostart, [this, exe_name]() -> std::optional<fs::path> {
            ++queries;
            return dir / "bin" / exe_name;
        });
    }

    fs::path dir;
    std::unique_ptr<shell::headless::HeadlessApp> app;
    int queries = 0;
};

// With nothing set, the defaults appear: the built-in server URL, volume 0.8 and a reset live
// block, with every optional written as null rather than left out.
TEST_F(StatusTest, FreshClientIsWrittenInFull) {
    EXPECT_EQ(write_status_json(snapshot("Tiffelo.exe")),
              R"({"configured":false,"server_url":"https://cup.tiffelo.app","org_code":null,"default_code":null,)"
              R"("muted":false,"volume":0.8,"autostart":false,"version":"0.1.6",)"
              R"("live":{"connected":false,"pending":false,"unverified":false,"org":null,"me":null,"online":[],"round":null,"declined_round":null}})");
}

TEST_F(StatusTest, TokenIsNeverWrittenAndOddValuesStayExact) {
    // The URL keeps its spaces and a NaN volume is written as null, while the token must not
    // appear anywhere in the text.
    state().settings.set(Settings{" https://x.nl/ ", "ABC-1", "secret-token", true, std::numeric_limits<float>::quiet_NaN()});
    app->autostart_model().set_enabled(true);
    auto text = write_status_json(snapshot("Tiffelo.exe"));
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    EXPECT_NE(text.find(R"("configured":true,"server_url":" https://x.nl/ ","org_code":"ABC-1","default_code":null,)"
                        R"("muted":true,"volume":null,"autostart":true,)"),
              std::string::npos)
        << text;
}

TEST_F(StatusTest, FailedAutostartQueryCountsAsOff) {
    app->autostart_model().set_enabled(true);
    // The failure set after enabling wins, so the snapshot reads autostart as off.
    app->autostart_model().fail_with("registry says no");
    EXPECT_FALSE(snapshot("Tiffelo.exe").autostart);
}

TEST_F(StatusTest, ConfiguredNeedsBothTokenAndOrgCode) {
    // Uppercased, this file would give XYZ-9; it only shows up as default_code while the client is
    // not configured.
    write_org_code_file("xyz-9");
    struct Case {
        std::optional<std::string> org_code, token;
        bool configured;
        std::optional<std::string> default_code;
    };
    // Configured needs both values present, and empty strings count as present. default_code is
    // null whenever the client is configured, even with the file there.
    const Case cases[] = {
        {std::nullopt, "t", false, "XYZ-9"},
        {"ABC-1", std::nullopt, false, "XYZ-9"},
        {"", "", true, std::nullopt},  // present, though empty
        {"ABC-1", "t", true, std::nullopt},
    };
    for (const auto& c : cases) {
        Settings s;
        s.org_code = c.org_code;
        s.token = c.token;
        state().settings.set(s);
        auto status = snapshot("Tiffelo.exe");
        EXPECT_EQ(status.configured, c.configured);
        EXPECT_EQ(status.default_code, c.default_code);
    }
}

TEST_F(StatusTest, LaunchLinkCodeWinsWithoutLookingAtTheExecutable) {
    // The stored link code is used as given and beats both the bracketed name and the file.
    // queries stays 0 because the path is never asked for.
    state().link_code.set("LINK-7");
    write_org_code_file("xyz-9");
    EXPECT_EQ(snapshot("Tiffelo [abc-12].exe").default_code, "LINK-7");
    EXPECT_EQ(queries, 0);
}

TEST_F(StatusTest, LiveIsCopiedWholeAndItsResetValueIsWrittenInFull) {
    LiveState busy;
    busy.connected = true;
    busy.online = {"Ann"};
    busy.round = RoundStarted{"r1", "Ann", 1, 30, true};
    busy.declined_round = "r1";
    state().live.set(busy);
    // The live block is compared as a whole, so every field set above must survive the copy.
    EXPECT_EQ(snapshot("Tiffelo.exe").live, busy);
    state().live.set(LiveState{});
    auto text = write_status_json(snapshot("Tiffelo.exe"));
    // Checking the tail also proves live is the last key of the object.
    EXPECT_TRUE(text.ends_with(R"(,"live":{"connected":false,"pending":false,"unverified":false,"org":null,"me":null,"online":[],"round":null,"declined_round":null}})"))
        << text;
}

struct DefaultCodeCase {
    const char* name;
    std::string exe;
    std::optional<std::string> file;  // org-code.txt bytes; none: no file
    std::optional<std::string> expected;
};

// Worked cases: "[abc-12]" gives ABC-12, while "[AB]" is too short and falls back to the file's
// XYZ-9. In "x]y[ABC]z" the stray ']' before '[' is skipped. A BOM and "\r\n" are stripped, "abc
// def" becomes ABCDEF, and seventeen letters give no code. In the invalid-UTF-8 file only the
// letters survive, as ABCD.
const DefaultCodeCase default_code_cases[] = {
    {"code in brackets", "Tiffelo [abc-12].exe", "xyz-9", "ABC-12"},
    {"empty brackets", "Tiffelo [].exe", "xyz-9", "XYZ-9"},
    {"too short in brackets", "Tiffelo [AB].exe", "xyz-9", "XYZ-9"},
    {"no closing bracket", "Tiffelo [ABC.exe", "xyz-9", "XYZ-9"},
    {"closing before opening", "x]y[ABC]z.exe", std::nullopt, "ABC"},
    {"double brackets", "[[ABC]].exe", std::nullopt, "ABC"},
    {"name not valid UTF-8", "Tiffelo [abc\xff].exe", "xyz-9", "XYZ-9"},
    {"file with bom and line break", "Tiffelo.exe", "\xEF\xBB\xBF" "abc-123\r\n", "ABC-123"},
    {"file with inner space", "Tiffelo.exe", "abc def", "ABCDEF"},
    {"file with seventeen letters", "Tiffelo.exe", "abcdefghijklmnopq", std::nullopt},
    {"file with invalid UTF-8", "Tiffelo.exe", "ab\xc3\x28\xff" "cd", "ABCD"},
    {"no file", "Tiffelo.exe", std::nullopt, std::nullopt},
    {"empty file", "Tiffelo.exe", "", std::nullopt},
};

class DefaultCodeTest : public StatusTest, public ::testing::WithParamInterface<DefaultCodeCase> {};

TEST_P(DefaultCodeTest, ComesFromTheFirstSourceThatGivesOne) {
    const auto& c = GetParam();
    if (c.file) write_org_code_file(*c.file);
    EXPECT_EQ(snapshot(c.exe).default_code, c.expected);
}

// gtest accepts only letters, digits and underscores in parameter names, so every other character
// becomes '_'.
INSTANTIATE_TEST_SUITE_P(Table, DefaultCodeTest, ::testing::ValuesIn(default_code_cases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST_F(StatusTest, NoExecutablePathGivesNoCode) {
    write_org_code_file("xyz-9");
    // The file is present but there is no executable path, so no code is found; the file is looked
    // up through that path.
    auto status = build_status(*app, plugin_autostart, [] { return std::optional<fs::path>{}; });
    EXPECT_EQ(status.default_code, std::nullopt);
}

TEST_F(StatusTest, AFileAddedLaterIsSeenByTheNextSnapshot) {
    // No code is kept between snapshots: the file written next is read by the very next one.
    EXPECT_EQ(snapshot("Tiffelo.exe").default_code, std::nullopt);
    write_org_code_file("late-1");
    EXPECT_EQ(snapshot("Tiffelo.exe").default_code, "LATE-1");
}

}  // namespace
