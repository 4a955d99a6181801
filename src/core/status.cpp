#include "core/status.hpp"

#include "core/json/codec.hpp"
#include "shell/shell.hpp"

namespace tiffelo {

namespace {

// The first source that gives a code: the launch link, the file name, org-code.txt.
std::optional<std::string> default_code(const std::optional<std::string>& link_code,
                                        const ExecutablePathQuery& executable_path) {
    if (link_code) return link_code;
    if (auto exe = executable_path())
        if (auto code = code_from_file_name(*exe)) return code;
    if (auto exe = executable_path()) return code_from_org_code_file(*exe);
    return std::nullopt;
}

}  // namespace

StatusSnapshot build_status(shell::App& app, const AutostartQuery& autostart_enabled,
                            const ExecutablePathQuery& executable_path) {
    Core& c = core(app);
    StatusSnapshot status;
    bool has_token = false;
    c.settings.with([&](const Settings& s) {
        status.server_url = s.server_url;
        status.org_code = s.org_code;
        status.muted = s.muted;
        status.volume = s.volume;
        has_token = s.token.has_value();
    });
    status.live = c.live.copy();
    status.configured = has_token && status.org_code.has_value();
    if (!status.configured) {
        // Held while the file name and org-code.txt are read, so a launch link
        // arriving meanwhile waits.
        status.default_code = c.link_code.with(
            [&](const std::optional<std::string>& link) { return default_code(link, executable_path); });
    }
    status.autostart = autostart_enabled(app);
    status.version = app.info().version.to_string();
    return status;
}

std::string write_status_json(const StatusSnapshot& status) {
    std::string out;
    json::write(status, out);
    return out;
}

}  // namespace tiffelo
