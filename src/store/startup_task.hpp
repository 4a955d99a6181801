#pragma once
// The Startup Task operations over a PackageStore. Each blocks its caller.

#include "store/store.hpp"

namespace tiffelo::store {

// The state after switching; enable asks the platform, disable reads the state back.
PlatformResult<StartupTaskState> set_startup_task(PackageStore& store, bool enabled);
PlatformResult<StartupTaskState> startup_task_state(PackageStore& store);

// The text a user sees for a failed call: the error information's description
// (the restricted one first), else the system's message for the code; trailing
// white space removed.
std::string error_text(PackageStore& store, const PlatformError& error);

// Whether a state counts as "starts with the OS".
constexpr bool counts_as_enabled(StartupTaskState s) {
    return s == StartupTaskState::Enabled || s == StartupTaskState::EnabledByPolicy;
}

}  // namespace tiffelo::store
