#pragma once
// The packaged build's platform facilities: package identity, the Startup Task
// and the launch's activation kind. One interface, so that a port with package
// identity can slot in and tests can drive every packaged branch.

#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::store {

inline constexpr std::string_view startup_task_id = "TiffeloStartup";

// Numbered as the platform numbers them.
enum class StartupTaskState : std::int32_t {
    Disabled = 0,
    DisabledByUser = 1,
    Enabled = 2,
    DisabledByPolicy = 3,
    EnabledByPolicy = 4,
};

// The activation kind of a process that the Startup Task started.
inline constexpr std::int32_t activation_kind_startup_task = 1020;

// What a failing call left behind for its thread.
struct ErrorInfo {
    std::string restricted_description;
    std::string description;
};

// A failed platform call. No code: the call succeeded but yielded no object.
struct PlatformError {
    std::optional<std::int32_t> code;
    std::optional<ErrorInfo> info;
};

template <class T>
using PlatformResult = Result<T, PlatformError>;

// One Startup Task. Every call blocks until the platform has answered.
class StartupTask {
public:
    virtual ~StartupTask() = default;
    // Asks to enable; the state after the request.
    virtual PlatformResult<StartupTaskState> request_enable() = 0;
    virtual PlatformResult<void> disable() = 0;
    virtual PlatformResult<StartupTaskState> state() = 0;
};

class PackageStore {
public:
    virtual ~PackageStore() = default;
    // Whether the process has a package identity (the current package can be had).
    virtual bool has_package_identity() = 0;
    // Finds the task by id, waiting for the lookup to complete.
    virtual PlatformResult<std::shared_ptr<StartupTask>> get_startup_task(std::string_view id) = 0;
    virtual PlatformResult<std::int32_t> activation_kind() = 0;
    // The system's message for an error code.
    virtual std::string system_message(std::int32_t code) = 0;
};

// This machine: no package identity, so nothing packaged is ever reached.
std::shared_ptr<PackageStore> this_machine();

}  // namespace tiffelo::store
