/*
 * Tests desktop::set_autostart and desktop::autostart_enabled. Unpackaged builds go through the
 * shell's autostart plugin model. Packaged builds go through a FakeStore's startup-task state,
 * installed by packaged(). The tests check which backend is used, how each task state answers an
 * enable or disable, and how failures read.
 */
#include "desktop/desktop.hpp"
#include "unit/desktop/fixture.hpp"

using namespace tiffelo;
using store::StartupTaskState;

namespace {

class Autostart : public test::AppFixture {};

TEST_F(Autostart, UnpackagedUsesThePluginAndPassesItsErrorText) {
    ASSERT_TRUE(desktop::set_autostart(*app, true));
    EXPECT_TRUE(desktop::autostart_enabled(*app));
    ASSERT_TRUE(desktop::set_autostart(*app, false));
    EXPECT_FALSE(desktop::autostart_enabled(*app));

    // The plugin's error text is passed through unchanged, and a failing plugin reads as off.
    app->autostart_model().fail_with("geen autostart-map");
    auto r = desktop::set_autostart(*app, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "geen autostart-map");
    EXPECT_FALSE(desktop::autostart_enabled(*app));
}

TEST_F(Autostart, UnpackagedNeverTouchesTheStartupTask) {
    auto fake = std::make_shared<test::FakeStore>();
    // With identity false the store counts as unpackaged, and task_calls at 0 proves the startup
    // task was never used.
    fake->identity = false;
    store::use_store(fake);
    (void)desktop::set_autostart(*app, true);
    (void)desktop::autostart_enabled(*app);
    EXPECT_EQ(fake->task_calls, 0);
}

struct PackagedCase {
    StartupTaskState before;
    bool enable;
    std::optional<std::string> error;
    bool enabled_after;
};

class PackagedAutostart : public test::AppFixture, public testing::WithParamInterface<PackagedCase> {};

// Enabling is refused only for DisabledByUser and DisabledByPolicy, each with its own text.
// Disabling an EnabledByPolicy task succeeds, yet the task still reads as on.
TEST_P(PackagedAutostart, RefusesOnlyWhatTheUserOrAPolicySwitchedOff) {
    const auto& c = GetParam();
    auto fake = packaged();
    fake->state = c.before;
    auto r = desktop::set_autostart(*app, c.enable);
    if (c.error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, *c.error);
    } else {
        EXPECT_TRUE(r);
    }
    EXPECT_EQ(desktop::autostart_enabled(*app), c.enabled_after);
    // The platform calls ran on a thread other than the test's.
    EXPECT_NE(fake->last_call_thread, std::this_thread::get_id());
    // A packaged build never turns on the plugin's autostart as well.
    EXPECT_FALSE(app->autostart_model().enabled());
}

const std::string by_user = "Zet 'Tiffelo' aan bij Windows-instellingen > Apps > Opstarten";
const std::string by_policy = "Opstarten is door je organisatie uitgezet";

INSTANTIATE_TEST_SUITE_P(
    EveryState, PackagedAutostart,
    testing::Values(PackagedCase{StartupTaskState::Disabled, true, std::nullopt, true},
                    PackagedCase{StartupTaskState::DisabledByUser, true, by_user, false},
                    PackagedCase{StartupTaskState::Enabled, true, std::nullopt, true},
                    PackagedCase{StartupTaskState::DisabledByPolicy, true, by_policy, false},
                    PackagedCase{StartupTaskState::EnabledByPolicy, true, std::nullopt, true},
                    PackagedCase{StartupTaskState::Enabled, false, std::nullopt, false},
                    PackagedCase{StartupTaskState::DisabledByUser, false, std::nullopt, false},
                    PackagedCase{StartupTaskState::DisabledByPolicy, false, std::nullopt, false},
                    PackagedCase{StartupTaskState::EnabledByPolicy, false, std::nullopt, true}));

TEST_F(Autostart, PackagedEnableThatWindowsLeavesDisabledIsNoError) {
    auto fake = packaged();
    // Windows may leave the task disabled after an enable; that counts as success, but the state
    // then reads as off.
    fake->state_after_enable = StartupTaskState::Disabled;
    EXPECT_TRUE(desktop::set_autostart(*app, true));
    EXPECT_FALSE(desktop::autostart_enabled(*app));
}

TEST_F(Autostart, PackagedFailuresGiveTheirTextAndReadAsOff) {
    auto fake = packaged();
    fake->state = StartupTaskState::Enabled;

    // A dying platform call yields the fixed text "startup task".
    fake->die = true;
    auto died = desktop::set_autostart(*app, false);
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().text, "startup task");
    EXPECT_FALSE(desktop::autostart_enabled(*app));
    fake->die = false;

    fake->failure = store::PlatformError{-5, store::ErrorInfo{"", "Toegang geweigerd.\r\n"}};
    auto refused = desktop::set_autostart(*app, true);
    ASSERT_FALSE(refused);
    // The trailing "\r\n" of the platform's message is trimmed.
    EXPECT_EQ(refused.error().text, "Toegang geweigerd.");

    fake->failure = store::PlatformError{-5, std::nullopt};
    EXPECT_FALSE(desktop::autostart_enabled(*app));
    // The failure is used up by the first read, so the second read reaches the task, which is
    // still Enabled.
    EXPECT_TRUE(desktop::autostart_enabled(*app));  // the task itself is still on
}

}  // namespace
