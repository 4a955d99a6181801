// Start with the OS: the Startup Task when packaged, else the shell's plugin.

#include "desktop/desktop.hpp"
#include "store/blocking.hpp"
#include "store/platform.hpp"
#include "store/startup_task.hpp"

namespace tiffelo::desktop {

namespace {

using store::StartupTaskState;

// Texts handed to the page inside AutostartError. The first is used when run_blocking returns no
// outcome.
constexpr std::string_view thread_died_text = "startup task";
constexpr std::string_view disabled_by_user_text =
    "Zet 'Tiffelo' aan bij Windows-instellingen > Apps > Opstarten";
constexpr std::string_view disabled_by_policy_text = "Opstarten is door je organisatie uitgezet";

Result<void, AutostartError> refused(std::string_view text) {
    return fail(AutostartError{std::string(text)});
}

// Unwraps three layers: run_blocking's outcome (none when its thread died), the store call's
// result, and the state it reports. Once the call succeeds, disabling counts as done. Enabling is
// refused when the user or a policy keeps the task off.
Result<void, AutostartError> set_startup_task(store::Platform& platform, bool enabled) {
    auto outcome = store::run_blocking(
        [&] { return store::set_startup_task(platform.store(), enabled); });
    if (!outcome) return refused(thread_died_text);
    if (!*outcome) return refused(store::error_text(platform.store(), outcome->error()));
    if (enabled && **outcome == StartupTaskState::DisabledByUser) return refused(disabled_by_user_text);
    if (enabled && **outcome == StartupTaskState::DisabledByPolicy)
        return refused(disabled_by_policy_text);
    return {};
}

}  // namespace

// Packaged builds go through the platform's startup task. Other builds use the shell's autostart
// plugin, whose error message is passed on unchanged.
Result<void, AutostartError> set_autostart(shell::App& app, bool enabled) {
    auto platform = store::platform();
    if (platform->is_packaged()) return set_startup_task(*platform, enabled);
    auto& plugin = app.autostart();
    auto switched = enabled ? plugin.enable() : plugin.disable();
    if (!switched) return refused(switched.error().message);
    return {};
}

// Any failure on either path reads as off. For packaged builds, which states count as on is left
// to counts_as_enabled.
bool autostart_enabled(shell::App& app) {
    auto platform = store::platform();
    if (platform->is_packaged()) {
        auto state = store::run_blocking([&] { return store::startup_task_state(platform->store()); });
        return state && *state && store::counts_as_enabled(**state);
    }
    auto on = app.autostart().is_enabled();
    return on && *on;
}

}  // namespace tiffelo::desktop
