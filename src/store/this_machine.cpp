/*
 * Provides a PackageStore for a process without package identity: every platform lookup fails with
 * the no_package code, and system_message turns codes into text.
 */
#include "store/store.hpp"

#include <cstdio>

namespace tiffelo::store {

namespace {

// The platform's "process has no package identity".
constexpr std::int32_t no_package = static_cast<std::int32_t>(0x80073D54u);

class ThisMachine final : public PackageStore {
public:
    bool has_package_identity() override { return false; }
    // The id is ignored, because no task exists here.
    PlatformResult<std::shared_ptr<StartupTask>> get_startup_task(std::string_view) override {
        return fail(PlatformError{no_package, std::nullopt});
    }
    PlatformResult<std::int32_t> activation_kind() override {
        return fail(PlatformError{no_package, std::nullopt});
    }
    std::string system_message(std::int32_t code) override {
        if (code == no_package) return "The process has no package identity.";
        char text[32];
        // Any other code prints as eight hex digits of its bits: -1 gives "error 0xFFFFFFFF".
        std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
        return text;
    }
};

}  // namespace

std::shared_ptr<PackageStore> this_machine() { return std::make_shared<ThisMachine>(); }

}  // namespace tiffelo::store
