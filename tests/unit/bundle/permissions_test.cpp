/*
 * Tests the fixed permission tables from make_page_permissions and the verdicts check_command
 * draws from them. Each case names a command, the calling window, whether the page is local, and
 * the expected outcome. Plugin commands need an exact key, an exact window label and a local page.
 * Commands without the plugin: prefix pass when local. Deny entries override grants only for the
 * windows they name. The opener command also carries a URL scope that url_in_scope applies.
 */
#include "bundle/permissions.hpp"

#include <gtest/gtest.h>

using namespace tiffelo::bundle;

namespace {

struct Case {
    std::string command;
    std::string window;
    bool local;
    bool allowed;
};

// Every granted key starts with "plugin:" and has exactly one grant, for windows cup and main,
// local pages only and no scope key.
TEST(PagePermissions, GrantsExactly102PluginCommandsToBothWindows) {
    const auto p = make_page_permissions();
    EXPECT_EQ(p.command_permissions.size(), 102u);
    for (const auto& [key, grants] : p.command_permissions) {
        EXPECT_EQ(key.rfind("plugin:", 0), 0u) << key;
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0].window_patterns, (std::vector<std::string>{"cup", "main"}));
        EXPECT_TRUE(grants[0].local);
        EXPECT_FALSE(grants[0].scope_key);
    }
    EXPECT_TRUE(p.denied_commands.empty());
    EXPECT_TRUE(p.command_scopes.empty());
    EXPECT_EQ(p.plugin_scopes.size(), 1u);
    // Even with check_app_commands false, app commands are refused from remote pages, as the
    // quit_app case below shows.
    EXPECT_FALSE(p.check_app_commands);
}

TEST(PagePermissions, CheckDecidesByKeyWindowAndOrigin) {
    const auto p = make_page_permissions();
    // Commands not in the table are refused, such as window|show or any updater and autostart
    // command. Key and window matching is byte-exact, so a changed case or a trailing space fails.
    const Case cases[] = {
        {"plugin:window|hide", "main", true, true},
        {"plugin:window|hide", "cup", true, true},
        {"plugin:window|minimize", "cup", true, true},
        {"plugin:window|start_dragging", "main", true, true},
        {"plugin:window|internal_toggle_maximize", "main", true, true},
        {"plugin:event|listen", "cup", true, true},
        {"plugin:app|shell_version", "main", true, true},
        {"plugin:window|show", "main", true, false},
        {"plugin:window|unminimize", "main", true, false},
        {"plugin:window|set_focus", "cup", true, false},
        {"plugin:window|set_position", "main", true, false},
        {"plugin:window|set_always_on_top", "cup", true, false},
        {"plugin:window|toggle_maximize", "main", true, false},
        {"plugin:autostart|enable", "main", true, false},
        {"plugin:autostart|disable", "main", true, false},
        {"plugin:autostart|is_enabled", "cup", true, false},
        {"plugin:log|log", "main", true, false},
        {"plugin:process|exit", "main", true, false},
        {"plugin:process|restart", "main", true, false},
        {"plugin:updater|check", "main", true, false},
        {"plugin:updater|download_and_install", "cup", true, false},
        {"plugin:opener|open_path", "main", true, false},
        {"plugin:Window|hide", "main", true, false},  // keys are case-sensitive
        {"plugin:window|hide ", "main", true, false},
        {"plugin:window|hide", "other", true, false},
        {"plugin:window|hide", "Main", true, false},
        {"plugin:window|hide", "main", false, false},  // local pages only
        {"quit_app", "main", true, true},
        {"set_volume", "cup", true, true},
        {"anything_else", "cup", true, true},  // the program's handler decides
        {"quit_app", "main", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_command(p, c.command, {c.window, c.window, c.local, "x"}).allowed, c.allowed)
            << c.command << " from " << c.window << (c.local ? " (local)" : " (remote)");
}

TEST(PagePermissions, OpenerGetsItsUrlScope) {
    const auto p = make_page_permissions();
    const auto access = check_command(p, "plugin:opener|open_url", {"main", "main", true, ""});
    ASSERT_TRUE(access.allowed);
    ASSERT_NE(access.plugin_scope, nullptr);
    EXPECT_TRUE(access.plugin_scope->deny.empty());
    const std::pair<std::string, bool> urls[] = {
        {"https://example.com/a?b", true}, {"http://x", true},       {"mailto:a@b.c", true},
        {"tel:+31", true},                {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},   {"ftp://x", false},
    };
    // Only the http, https, mailto and tel schemes pass among these URLs, and the scheme match is
    // case-sensitive, so HTTPS is refused.
    for (const auto& [url, ok] : urls) EXPECT_EQ(url_in_scope(*access.plugin_scope, url), ok) << url;
    // Commands without a plugin scope report a null pointer rather than an empty scope.
    EXPECT_EQ(check_command(p, "plugin:window|hide", {"main", "main", true, ""}).plugin_scope, nullptr);
}

TEST(PagePermissions, DeniedCommandsWinOverGrants) {
    auto p = make_page_permissions();
    // The deny entry names only main, so cup keeps its grant for the same command.
    p.denied_commands["plugin:window|hide"] = {CommandGrant{{"main"}, {}, true, std::nullopt, std::nullopt}};
    EXPECT_FALSE(check_command(p, "plugin:window|hide", {"main", "main", true, ""}).allowed);
    EXPECT_TRUE(check_command(p, "plugin:window|hide", {"cup", "cup", true, ""}).allowed);
}

}  // namespace
