#pragma once
// Which commands the pages may call. Plug-in commands ("plugin:NAME|COMMAND")
// need a grant for the calling window from a local page; the program's own
// commands are open to local pages.

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::bundle {

// Where a calling page must come from: the application origin, or a remote
// address matching a pattern.
struct LocalOrigin {};
struct RemoteOrigin {
    std::string url_pattern;
};

struct CommandGrant {
    std::vector<std::string> window_patterns;  // glob patterns over window labels
    std::vector<std::string> webview_patterns;
    bool local = true;                         // LocalOrigin when true
    std::optional<RemoteOrigin> remote;        // the pattern when not local
    std::optional<std::uint64_t> scope_key;
};

struct PluginScope {
    std::vector<boost::json::value> allow;
    std::vector<boost::json::value> deny;
};

struct PagePermissions {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> command_permissions;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    std::map<std::uint64_t, PluginScope> command_scopes;
    std::map<std::string, PluginScope, std::less<>> plugin_scopes;
    bool check_app_commands = false;
};

// The program's grants: the 102 plug-in commands for `main` and `cup`, local
// pages only, and the opener's URL scope.
PagePermissions make_page_permissions();

struct Caller {
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;       // the page comes from the application origin
    std::string_view url;     // the page's address, for remote grants
};

struct Access {
    bool allowed = false;
    const PluginScope* plugin_scope = nullptr;  // the plug-in's scope, when it has one
};

Access check_command(const PagePermissions& permissions, std::string_view command, const Caller& caller);

struct PluginCommand {
    std::string_view plugin;
    std::string_view command;  // empty when there is no "|"
};

// NAME and COMMAND of "plugin:NAME|COMMAND" (split at the first "|"); none
// for a command of the program's own.
inline std::optional<PluginCommand> split_plugin_command(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return std::nullopt;
    const auto rest = command.substr(prefix.size());
    const auto bar = rest.find('|');
    return PluginCommand{rest.substr(0, bar), bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1)};
}

// Whether the URL is allowed by a scope whose values are {"url": pattern} maps.
bool url_in_scope(const PluginScope& scope, std::string_view url);

}  // namespace tiffelo::bundle
