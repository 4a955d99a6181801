#pragma once
// The status snapshot: what the pages know of the core besides server messages.

#include "core/core_state.hpp"
#include "core/org_code.hpp"

#include <boost/describe/class.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tiffelo {

namespace shell {
class App;
}

// Every value a copy: valid after the locks are released, and on any thread.
struct StatusSnapshot {
    bool configured = false;  // a token and an organisation code are stored
    std::string server_url;   // as stored
    std::optional<std::string> org_code;
    std::optional<std::string> default_code;  // none while configured
    bool muted = false;
    float volume = 0.0f;  // written as null when not finite
    bool autostart = false;
    std::string version;  // the configuration's version as semantic-version text
    LiveState live;
    friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(StatusSnapshot, (),
                      (configured, server_url, org_code, default_code, muted, volume, autostart, version, live))

// Whether start with the OS is on. The desktop layer answers it (a packaged
// build asks its start-up task), so the snapshot takes it as an argument.
using AutostartQuery = std::function<bool(shell::App&)>;

// Reads the settings, the live state and the link code (one lock at a time),
// the executable's name and org-code.txt while not configured, then the
// start-with-OS state with no lock held.
StatusSnapshot build_status(shell::App& app, const AutostartQuery& autostart_enabled,
                            const ExecutablePathQuery& executable_path = running_executable_path);

// Compact JSON, keys in declared order, "live" last.
std::string write_status_json(const StatusSnapshot& status);

}  // namespace tiffelo

namespace tiffelo::json {
template <class T>
struct record_meta;
template <>
struct record_meta<StatusSnapshot> {
    static constexpr std::string_view expecting = "struct StatusSnapshot";
};
}  // namespace tiffelo::json
