/*
 * Tests the startup helpers: exact matching of a command-line option, finding and removing the
 * .old and .new files an executable swap leaves beside the program, and running work on a separate
 * context thread. The leftover tests work in a per-process temporary folder that SetUp creates and
 * TearDown deletes. The context-thread tests run in forked death-test children, so the
 * process-wide stack default they change and the exit they cause stay out of the test runner.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace tiffelo;

namespace {

TEST(Options, OnlyAnExactWholeArgumentCounts) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(app::has_option(V{"/usr/bin/tiffelo", "x", "--relaunch"}, app::relaunch_option));
    EXPECT_TRUE(app::has_option(V{"--relaunch"}, app::relaunch_option));
    // Case, surrounding spaces, a missing dash, an attached value and a different option all miss,
    // because the whole argument must match.
    for (const char* near : {"--Relaunch", "--relaunch ", " --relaunch", "relaunch", "-relaunch",
                             "--relaunch=1", "--autostart"})
        EXPECT_FALSE(app::has_option(V{"/usr/bin/tiffelo", near}, app::relaunch_option)) << near;
}

class Leftovers : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tiffelo-leftovers-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
    bool exists(const std::string& name) { return std::filesystem::exists(dir / name); }
    std::filesystem::path dir;
};

TEST_F(Leftovers, BothAreRemovedAndNothingElse) {
    // Only stem plus ".old" and stem plus ".new" go. "Tiffelo.old.bak" shows a longer name is not
    // matched, and "Other.old" shows another stem is not matched.
    for (auto name : {"Tiffelo.exe", "Tiffelo.old", "Tiffelo.new", "Tiffelo.old.bak", "Other.old"}) touch(name);
    app::remove_leftovers(dir / "Tiffelo.exe");
    EXPECT_FALSE(exists("Tiffelo.old"));
    EXPECT_FALSE(exists("Tiffelo.new"));
    for (auto name : {"Tiffelo.exe", "Tiffelo.old.bak", "Other.old"}) EXPECT_TRUE(exists(name)) << name;
}

TEST_F(Leftovers, AnExecutableWithoutExtensionGetsOneAdded) {
    // The stem is the whole name here, so "tiffelo" yields "tiffelo.old" then "tiffelo.new", in
    // that order.
    EXPECT_EQ(app::leftover_paths(dir / "tiffelo"),
              (std::vector<std::filesystem::path>{dir / "tiffelo.old", dir / "tiffelo.new"}));
    touch("tiffelo.new");
    app::remove_leftovers(dir / "tiffelo");
    EXPECT_FALSE(exists("tiffelo.new"));
    app::remove_leftovers(dir / "tiffelo");  // neither there: no complaint
}

// The stack size the calling thread was created with.
std::size_t own_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    // Returns 0 if the running thread's attributes cannot be read.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// In a child whose threads get 1 MiB unless they ask for more, so a thread
// started without its own stack size cannot pass for the context thread.
TEST(ContextThreadDeathTest, RunsOnItsOwnEightMebibyteStackWhateverTheDefault) {
    auto child = [] {
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, 1024 * 1024);
        // Exit code 2 marks a child that could not set the default; the check for exit code 0 then
        // fails.
        if (pthread_setattr_default_np(&small) != 0) std::_Exit(2);
        pthread_attr_destroy(&small);
        std::size_t plain = 0;
        std::thread([&] { plain = own_stack_size(); }).join();
        std::size_t context = 0;
        app::run_on_context_thread([&] { context = own_stack_size(); });
        std::fprintf(stderr, "default %zu context %zu\n", plain, context);
        std::_Exit(0);
    };
    // 1048576 is 1 MiB and 8388608 is 8 MiB. The anchored pattern needs stderr to be exactly this
    // one line.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^default 1048576 context 8388608\n$");
}

TEST(ContextThreadDeathTest, AFailingBuildEndsTheProcessWith101AndOneLine) {
    // The pattern accepts any one non-empty line. Only the line count and the exit code 101 are
    // fixed, not the message.
    EXPECT_EXIT(app::run_on_context_thread([] { throw std::runtime_error("broken"); }),
                testing::ExitedWithCode(101), "^[^\n]+\n$");
}

}  // namespace
