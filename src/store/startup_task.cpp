/*
 * Runs the Startup Task calls on a PackageStore and turns a failed call's error into text for the
 * user.
 */
#include "store/startup_task.hpp"

namespace tiffelo::store {

PlatformResult<StartupTaskState> set_startup_task(PackageStore& store, bool enabled) {
    auto task = store.get_startup_task(startup_task_id);
    if (!task) return fail(std::move(task).error());
    // A lookup that succeeded but found no task becomes an error with neither code nor info, which
    // error_text shows as "no result".
    if (!*task) return fail(PlatformError{});
    // Enabling returns the request's own state; disabling reads the state back afterwards.
    if (enabled) return (*task)->request_enable();
    if (auto off = (*task)->disable(); !off) return fail(std::move(off).error());
    return (*task)->state();
}

PlatformResult<StartupTaskState> startup_task_state(PackageStore& store) {
    auto task = store.get_startup_task(startup_task_id);
    if (!task) return fail(std::move(task).error());
    if (!*task) return fail(PlatformError{});
    return (*task)->state();
}

namespace {

std::string trim_end(std::string text) {
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos)
        text.pop_back();
    return text;
}

}  // namespace

std::string error_text(PackageStore& store, const PlatformError& error) {
    if (error.info) {
        const auto& info = *error.info;
        // An empty restricted description falls back to the plain one, even if that one is empty
        // too.
        return trim_end(info.restricted_description.empty() ? info.description
                                                           : info.restricted_description);
    }
    if (error.code) return trim_end(store.system_message(*error.code));
    return "no result";
}

}  // namespace tiffelo::store
