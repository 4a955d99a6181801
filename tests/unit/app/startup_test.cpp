#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>

using namespace tiffelo;

namespace {

TEST(Options, OnlyAnExactWholeArgumentCounts) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(app::has_option(V{"/usr/bin/tiffelo", "x", "--relaunch"}, app::relaunch_option));
    EXPECT_TRUE(app::has_option(V{"--relaunch"}, app::relaunch_option));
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
    for (auto name : {"Tiffelo.exe", "Tiffelo.old", "Tiffelo.new", "Tiffelo.old.bak", "Other.old"}) touch(name);
    app::remove_leftovers(dir / "Tiffelo.exe");
    EXPECT_FALSE(exists("Tiffelo.old"));
    EXPECT_FALSE(exists("Tiffelo.new"));
    for (auto name : {"Tiffelo.exe", "Tiffelo.old.bak", "Other.old"}) EXPECT_TRUE(exists(name)) << name;
}

TEST_F(Leftovers, AnExecutableWithoutExtensionGetsOneAdded) {
    EXPECT_EQ(app::leftover_paths(dir / "tiffelo"),
              (std::vector<std::filesystem::path>{dir / "tiffelo.old", dir / "tiffelo.new"}));
    touch("tiffelo.new");
    app::remove_leftovers(dir / "tiffelo");
    EXPECT_FALSE(exists("tiffelo.new"));
    app::remove_leftovers(dir / "tiffelo");  // neither there: no complaint
}

TEST(ContextThread, RunsOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    app::run_on_context_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_GE(stack, app::context_stack_size);
}

TEST(ContextThreadDeathTest, AFailingBuildEndsTheProcessWith101AndOneLine) {
    EXPECT_EXIT(app::run_on_context_thread([] { throw std::runtime_error("broken"); }),
                testing::ExitedWithCode(101), "^[^\n]+\n$");
}

}  // namespace
