// The fixture first: it names gtest's namespace as `testing`.
#include "unit/desktop/fixture.hpp"

#include "app/updates.hpp"
#include "log_lines.hpp"
#include "minisign_keys.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;
using tiffelo::testing::LogLines;
using tiffelo::testing::read_file;
using tiffelo::testing::write_file;

namespace tiffelo::test {
namespace {

// desktop-file-validate's verdict: empty when the entry is valid.
std::string validate(const fs::path& entry) {
    // The path is wrapped in single quotes so the shell keeps "my apps" and "Tiffelo 100%" as one
    // argument. Stderr is folded into the pipe so the tool's complaints land in the returned text.
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot run desktop-file-validate";
    std::string out;
    // With a 256-byte buffer, fgets takes at most 255 characters per call, so longer lines arrive
    // in pieces and are appended in turn.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = ::pclose(pipe);
    // A nonzero exit with no output means the tool did not run at all. This message keeps that
    // case from passing as an empty, valid verdict.
    if (status != 0 && out.empty()) out = "desktop-file-validate failed (is desktop-file-utils installed?)";
    return out;
}

class Shortcuts : public AppFixture {
protected:
    void SetUp() override {
        manage_core();
        // The folder name carries a space and a percent sign, the two characters the Exec line has
        // to escape.
        folder = root / "my apps" / "Tiffelo 100%";
        fs::create_directories(folder);
        exe = folder / "tiffelo";
        write_file(exe, "program");
    }
    fs::path applications() const { return root / "local" / "applications" / "Tiffelo.desktop"; }
    fs::path desktop() const { return root / "Desktop" / "Tiffelo.desktop"; }

    fs::path folder;
    fs::path exe;
    LogLines log;
};

TEST_F(Shortcuts, PortableBuildWritesValidEntriesTheDesktopOneOnlyWhileNotConfigured) {
    // The second argument is false here and true further down, where only the applications entry
    // is rewritten. With false, both entries are written.
    app::write_portable_shortcuts(*app, false, exe, false);
    for (const auto& entry : {applications(), desktop()}) {
        SCOPED_TRACE(entry.string());
        ASSERT_TRUE(fs::exists(entry));
        EXPECT_EQ(validate(entry), "");
        const auto text = read_file(entry);
        EXPECT_NE(text.find("\nName=Tiffelo\n"), std::string::npos) << text;
        // Quoted for the space, and "%" doubled: no field code.
        EXPECT_NE(text.find("\nExec=\"" + root.string() + "/my apps/Tiffelo 100%%/tiffelo\"\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("\nPath=" + folder.string() + "\n"), std::string::npos) << text;
        // The icon is expected at local/<identifier>/icon.png. Bytes 1 to 3 of that file must read
        // "PNG", the letters of the PNG signature.
        const auto icon = root / "local" / app->info().identifier / "icon.png";
        EXPECT_NE(text.find("\nIcon=" + icon.string() + "\n"), std::string::npos) << text;
        EXPECT_EQ(read_file(icon).substr(1, 3), "PNG");
    }

    // Configured: the applications entry is written anew, the Desktop one is left.
    write_file(desktop(), "kept");
    // Removing the applications entry first shows that the second call really writes it again,
    // rather than an old file surviving.
    fs::remove(applications());
    app::write_portable_shortcuts(*app, true, exe, false);
    EXPECT_TRUE(fs::exists(applications()));
    EXPECT_EQ(read_file(desktop()), "kept");
    // Neither call may log anything, not even a warning.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Shortcuts, InstalledPackagedOrPathlessBuildsWriteNothing) {
    struct Case {
        const char* name;
        std::optional<fs::path> executable;
        bool packaged;
        bool uninstall;
    };
    // Each case has exactly one reason to skip: an uninstall file beside the program, a packaged
    // build, or no executable path.
    for (const auto& c : {Case{"installed", exe, false, true}, Case{"packaged", exe, true, false},
                          Case{"no executable path", std::nullopt, false, false}}) {
        SCOPED_TRACE(c.name);
        if (c.uninstall) write_file(folder / "uninstall", "");
        // Autostart is switched on so that a rewrite of it would show in the journal. A skipped
        // run must leave it untouched.
        app->autostart_model().set_enabled(true);
        app->clear_journal();
        app::write_portable_shortcuts(*app, false, c.executable, c.packaged);
        EXPECT_FALSE(fs::exists(applications()));
        EXPECT_FALSE(fs::exists(desktop()));
        EXPECT_TRUE(journal({"autostart"}).empty());
        // Removed at the end of each case so the marker does not carry into the next one.
        fs::remove(folder / "uninstall");
    }
}

TEST_F(Shortcuts, AFailedShortcutIsAWarningAndTheOtherIsStillWritten) {
    fs::create_directories(root / "local");
    // A regular file where the applications folder belongs makes that one write fail with "Not a
    // directory". The Desktop entry has nothing in its way.
    write_file(root / "local" / "applications", "a file where the folder belongs");
    app::write_portable_shortcuts(*app, false, exe, false);
    EXPECT_TRUE(fs::exists(desktop()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning tiffelo_lib::portable snelkoppeling " +
                                                    applications().string() + " maken mislukt: Not a directory"});
}

TEST_F(Shortcuts, StartWithTheSessionIsRewrittenOnlyWhenOn) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        app->autostart_model().set_enabled(on);
        app->clear_journal();
        app::write_portable_shortcuts(*app, true, exe, false);
        // With autostart on, the call enables it again once, journaled as "autostart enable". With
        // autostart off, nothing is journaled and the state stays off.
        EXPECT_EQ(journal({"autostart"}), on ? std::vector<std::string>{"autostart enable"} : std::vector<std::string>{});
        EXPECT_EQ(app->autostart_model().enabled(), on);
    }
    // Its errors are ignored.
    app->autostart_model().fail_with("broken");
    // The model now fails. The empty log shows that its error is neither thrown nor logged.
    app::write_portable_shortcuts(*app, true, exe, false);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tiffelo::test
