/*
 * Unit tests for the store layer, mostly run against a FakeStore whose public fields (state,
 * failure, task_missing, identity) script what the platform answers. They check that
 * set_startup_task and startup_task_state report the state the fake holds and pass its failures
 * on. They check that error_text turns a PlatformError into trimmed text, and that run_blocking
 * runs work on another thread and gives no result when the work throws. They also check that
 * Platform asks about package identity only once, and that the real machine answers without a
 * package.
 */
#include "store/blocking.hpp"
#include "store/platform.hpp"
#include "store/startup_task.hpp"
#include "unit/store/fake_store.hpp"

#include <gtest/gtest.h>

using namespace tiffelo;
using store::StartupTaskState;
using test::FakeStore;

namespace {

// One row per case: the fake's starting state, the switch requested, and the state expected both
// from the call's result and from a fresh read afterwards.
struct SwitchCase {
    StartupTaskState before;
    bool enable;
    StartupTaskState after;
};

class SetStartupTask : public testing::TestWithParam<SwitchCase> {};

TEST_P(SetStartupTask, ReportsTheStateThePlatformHolds) {
    const auto& c = GetParam();
    FakeStore fake;
    fake.state = c.before;
    auto result = store::set_startup_task(fake, c.enable);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.after);
    auto read = store::startup_task_state(fake);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.after);
}

// Only Disabled and Enabled change on request here; user- and policy-held states come back
// unchanged whatever enable asks for.
INSTANTIATE_TEST_SUITE_P(
    EveryState, SetStartupTask,
    testing::Values(SwitchCase{StartupTaskState::Disabled, true, StartupTaskState::Enabled},
                    SwitchCase{StartupTaskState::DisabledByUser, true, StartupTaskState::DisabledByUser},
                    SwitchCase{StartupTaskState::Enabled, true, StartupTaskState::Enabled},
                    SwitchCase{StartupTaskState::DisabledByPolicy, true, StartupTaskState::DisabledByPolicy},
                    SwitchCase{StartupTaskState::EnabledByPolicy, true, StartupTaskState::EnabledByPolicy},
                    SwitchCase{StartupTaskState::Enabled, false, StartupTaskState::Disabled},
                    SwitchCase{StartupTaskState::DisabledByUser, false, StartupTaskState::DisabledByUser},
                    SwitchCase{StartupTaskState::EnabledByPolicy, false, StartupTaskState::EnabledByPolicy}));

TEST(StartupTask, FailuresOfAnyStepArePassedOn) {
    FakeStore fake;
    fake.failure = store::PlatformError{-5, std::nullopt};
    auto r = store::set_startup_task(fake, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, -5);

    // failure is still set from above; a missing task must fail with a zero code, unlike the -5
    // passed on before.
    fake.task_missing = true;
    auto missing = store::startup_task_state(fake);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().code);
}

TEST(StartupTask, ErrorText) {
    FakeStore fake;
    using store::ErrorInfo;
    using store::PlatformError;
    // The first text of ErrorInfo is used when it is not empty, otherwise the second; trailing
    // whitespace is cut; without ErrorInfo the fake's message for the code is used.
    struct Case {
        PlatformError error;
        std::string text;
    } cases[] = {
        {{-1, ErrorInfo{"restricted \t\n", "plain"}}, "restricted"},
        {{-1, ErrorInfo{"", "plain text\r\n"}}, "plain text"},
        {{-1, ErrorInfo{"", ""}}, ""},
        {{-7, std::nullopt}, "system message -7"},
    };
    for (const auto& c : cases) EXPECT_EQ(store::error_text(fake, c.error), c.text);
    // Even a default-built PlatformError must give some text.
    EXPECT_FALSE(store::error_text(fake, PlatformError{}).empty());
}

TEST(Blocking, RunsOnItsOwnThreadAndReportsADeadThreadAsNoResult) {
    std::thread::id ran_on;
    auto ok = store::run_blocking([&] {
        ran_on = std::this_thread::get_id();
        return 7;
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    EXPECT_NE(ran_on, std::this_thread::get_id());

    // A throwing task stands for a thread that dies; it must show up as an empty result, not as an
    // exception here.
    auto dead = store::run_blocking([]() -> int { throw std::runtime_error("gone"); });
    EXPECT_FALSE(dead);
}

TEST(Platform, AsksForThePackageOnceAndKeepsTheAnswer) {
    auto fake = std::make_shared<FakeStore>();
    store::Platform platform(fake);
    EXPECT_TRUE(platform.is_packaged());
    // identity_queries counts the fake's calls, so the changed identity must not be seen by the
    // second is_packaged.
    fake->identity = false;
    EXPECT_TRUE(platform.is_packaged());
    EXPECT_EQ(fake->identity_queries, 1);
}

TEST(Platform, ThisMachineHasNoPackageIdentity) {
    // This test process is expected to have no package identity, so reading the task fails, yet
    // its error still has text.
    store::Platform platform(store::this_machine());
    EXPECT_FALSE(platform.is_packaged());
    auto task = store::startup_task_state(platform.store());
    ASSERT_FALSE(task);
    EXPECT_FALSE(store::error_text(platform.store(), task.error()).empty());
}

}  // namespace
