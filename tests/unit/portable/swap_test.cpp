#include "minisign_keys.hpp"
#include "portable/portable.hpp"
#include "portable/swap.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace tiffelo::portable;
using tiffelo::testing::read_file;
using tiffelo::testing::stand_in_program;
using tiffelo::testing::write_file;

namespace {

class Swap : public testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep folders apart. remove_all first clears what an interrupted
        // run left behind.
        dir = fs::temp_directory_path() / ("tiffelo-swap-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        exe = dir / "tiffelo";
        write_file(exe, stand_in_program("old"));
        fs::permissions(exe, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A view over the string's own bytes; it is valid only while that string lives.
    std::span<const std::uint8_t> bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
    // Waits (real time) for the started program's note.
    std::optional<std::string> started(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        // Real time, polled every 10 ms. It gives up with nullopt so a program that never starts
        // fails the check instead of hanging.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!fs::exists(dir / "started")) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_file(dir / "started");
    }

    fs::path dir;
    fs::path exe;
    const std::string update = stand_in_program("new");
};

TEST_F(Swap, PutsTheNewProgramInPlaceKeepsTheOldBesideItAndStartsIt) {
    // A leftover ".old" is replaced by the program being swapped out.
    write_file(dir / "tiffelo.old", "an older leftover");
    ASSERT_TRUE(swap_executable(exe, bytes(update), "--relaunch"));
    EXPECT_EQ(read_file(exe), update);
    EXPECT_EQ(read_file(dir / "tiffelo.old"), stand_in_program("old"));
    EXPECT_FALSE(fs::exists(dir / "tiffelo.new"));
    EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(started(), "new --relaunch\n");
}

// Each case makes one step fail. A folder named ".new" blocks the write, and a non-empty folder
// named ".old" blocks the first rename. The injected rename fails only when moving ".new" in
// place, and bytes that are not a program fail at start. Failing the move into place brings the
// old program back, with ".new" remaining. Failing at start leaves the new bytes in place with
// ".old" beside them.
TEST_F(Swap, EachFailingStepLeavesWhatItShould) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<fs::path> executable;
        std::string program;
        Rename rename;
        SwapStep step;
        std::string exe_holds;                  // afterwards
        std::optional<std::string> old_holds;   // none: no "old" file
        std::optional<std::string> new_holds;   // none: no "new" file
    };
    const std::string old = stand_in_program("old");
    // Only the move out of ".new" fails. The earlier rename to ".old" goes through, so the step
    // that puts the old file back gets exercised.
    auto failing_into_place = [this](const fs::path& from, const fs::path& to) -> std::error_code {
        if (from == dir / "tiffelo.new") return std::make_error_code(std::errc::permission_denied);
        return system_rename(from, to);
    };
    const std::vector<Case> cases{
        {"no executable path", [] {}, std::nullopt, update, system_rename, SwapStep::ExecutablePath, old,
         std::nullopt, std::nullopt},
        {"writing new", [this] { fs::create_directory(dir / "tiffelo.new"); }, exe, update, system_rename,
         SwapStep::WriteNew, old, std::nullopt, std::nullopt},
        {"renaming to old",
         [this] {
             fs::create_directories(dir / "tiffelo.old" / "busy");
         },
         exe, update, system_rename, SwapStep::RenameToOld, old, std::nullopt, update},
        {"renaming new into place", [] {}, exe, update, failing_into_place, SwapStep::RenameIntoPlace, old,
         std::nullopt, update},
        {"starting the new program", [] {}, exe, "not a program", system_rename, SwapStep::Start, "not a program",
         old, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, prepared before arrange runs.
        TearDown();
        SetUp();
        c.arrange();
        auto result = swap_executable(c.executable, bytes(c.program), "--relaunch", c.rename);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, c.step);
        EXPECT_FALSE(result.error().text.empty());
        EXPECT_EQ(read_file(exe), c.exe_holds);
        if (c.old_holds)
            EXPECT_EQ(read_file(dir / "tiffelo.old"), *c.old_holds);
        else
            EXPECT_FALSE(fs::is_regular_file(dir / "tiffelo.old"));
        if (c.new_holds)
            EXPECT_EQ(read_file(dir / "tiffelo.new"), *c.new_holds);
        else
            EXPECT_FALSE(fs::is_regular_file(dir / "tiffelo.new"));
        // No failing case may have started a program.
        EXPECT_FALSE(fs::exists(dir / "started"));
    }
}

// The executable counts as portable only when it has a folder and is not packaged. Nothing named
// "uninstall" may stand beside it: not a file, a folder or even a link pointing nowhere.
TEST(Portable, AnUninstallEntryBesideTheExecutableMeansInstalled) {
    const auto dir = fs::temp_directory_path() / ("tiffelo-kind-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto exe = dir / "tiffelo";
    EXPECT_TRUE(is_portable(exe, false));
    EXPECT_FALSE(is_portable(exe, true)) << "packaged";
    EXPECT_FALSE(is_portable(std::nullopt, false)) << "no executable path";
    // A bare file name has no parent folder to look in.
    EXPECT_FALSE(is_portable(fs::path("tiffelo"), false)) << "no folder";
    write_file(dir / "uninstall", "");
    EXPECT_FALSE(is_portable(exe, false)) << "a file";
    fs::remove(dir / "uninstall");
    fs::create_directory(dir / "uninstall");
    EXPECT_FALSE(is_portable(exe, false)) << "a folder";
    fs::remove(dir / "uninstall");
    fs::create_symlink(dir / "nowhere", dir / "uninstall");
    EXPECT_FALSE(is_portable(exe, false)) << "a dangling link is still an entry";
    fs::remove_all(dir);
}

}  // namespace
