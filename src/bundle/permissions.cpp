/*
 * Decides whether a page may run a command. A fixed table grants every listed plug-in command to
 * local pages in the "cup" and "main" windows, and the opener plug-in gets a URL scope of mail,
 * phone and web links. check_command tests deny entries before grants, matching window and webview
 * labels and URLs with shell-style glob patterns. It returns the plug-in's scope so a handler can
 * test an address with url_in_scope.
 */
#include "bundle/permissions.hpp"

#include <fnmatch.h>

#include <boost/json/object.hpp>

#include <initializer_list>

namespace tiffelo::bundle {
namespace {

struct PluginCommands {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// Each plug-in/command pair becomes the key "plugin:<plugin>|<command>"; a command not listed here
// has no grant and is refused.
const PluginCommands granted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
              "resolve_external_bin"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
              "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
              "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
              "show_menu"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                "start_dragging", "theme", "title"}},
};

bool glob_match(std::string_view pattern, std::string_view text) {
    return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
    for (const auto& p : patterns)
        if (glob_match(p, text)) return true;
    return false;
}

bool grant_fits(const CommandGrant& grant, const Caller& caller) {
    // A caller passes on its window label or on its webview label; either one is enough.
    const bool label_ok =
        any_match(grant.window_patterns, caller.window_label) || any_match(grant.webview_patterns, caller.webview_label);
    if (!label_ok) return false;
    // A local grant admits only local callers and never consults its remote setting. Any other
    // grant needs a remote URL pattern that a non-local caller's URL matches.
    if (grant.local) return caller.local;
    return grant.remote && !caller.local && glob_match(grant.remote->url_pattern, caller.url);
}

bool any_grant_fits(const std::map<std::string, std::vector<CommandGrant>, std::less<>>& table,
                    std::string_view key, const Caller& caller) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    for (const auto& g : it->second)
        if (grant_fits(g, caller)) return true;
    return false;
}

}  // namespace

PagePermissions make_page_permissions() {
    PagePermissions p;
    // One shared grant for windows labelled "cup" or "main", with no webview patterns, for local
    // callers only.
    const CommandGrant grant{{"cup", "main"}, {}, true, std::nullopt, std::nullopt};
    for (const auto& group : granted)
        for (auto command : group.commands)
            p.command_permissions["plugin:" + std::string(group.plugin) + "|" + std::string(command)] = {grant};
    PluginScope opener;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        opener.allow.push_back(boost::json::object{{"url", pattern}});
    p.plugin_scopes.emplace("opener", std::move(opener));
    return p;
}

Access check_command(const PagePermissions& permissions, std::string_view command, const Caller& caller) {
    const auto plugin = split_plugin_command(command);
    // A command that split_plugin_command does not split skips every table unless
    // check_app_commands is set; it is then allowed exactly when the caller is local, with no
    // scope.
    if (!plugin && !permissions.check_app_commands) return {caller.local, nullptr};
    // Deny comes first: a fitting deny entry refuses the command even when a grant also fits.
    if (any_grant_fits(permissions.denied_commands, command, caller)) return {};
    if (!any_grant_fits(permissions.command_permissions, command, caller)) return {};
    Access access{true, nullptr};
    // A scope is attached only when the plug-in has one; in the table built above, that is only
    // opener.
    if (plugin)
        if (auto it = permissions.plugin_scopes.find(plugin->plugin); it != permissions.plugin_scopes.end())
            access.plugin_scope = &it->second;
    return access;
}

bool url_in_scope(const PluginScope& scope, std::string_view url) {
    auto matches = [&](const std::vector<boost::json::value>& values) {
        for (const auto& v : values) {
            const auto* obj = v.if_object();
            const auto* pattern = obj ? obj->if_contains("url") : nullptr;
            if (pattern && pattern->is_string() && glob_match(pattern->as_string(), url)) return true;
        }
        return false;
    };
    return !matches(scope.deny) && matches(scope.allow);
}

}  // namespace tiffelo::bundle
