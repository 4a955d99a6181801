#pragma once
// The application context: everything the shell is given about the program at
// build time. Made once by build_context, read-only afterwards.

#include "bundle/asset_table.hpp"
#include "bundle/page_scripts.hpp"
#include "bundle/permissions.hpp"
#include "core/semver.hpp"
#include "shell/shell.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tiffelo::bundle {

// An opaque colour, 0-255 a channel.
struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // page at the application origin
    std::string title;
    double width = 800;
    double height = 600;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;  // takes the keyboard focus when shown
    bool focusable = true;
    bool transparent = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    // The page paints every pixel it ever changes opaquely; only pixels that
    // never change (rounded corners) stay see-through.
    bool opaque_page = false;
    // A transparent frameless window shows its panel (rounded like the page's)
    // in this colour from the moment it maps, under the page, until the page
    // has painted over it.
    std::optional<Colour> background;
    std::optional<std::string> additional_browser_args;
    bool create = true;  // created when the event loop starts
};

struct SecurityConfig {
    std::string csp;  // the policy text, as written
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    bool global_bridge = true;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    boost::json::object plugins;  // plug-in name -> its configuration
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the short name
};

struct AppContext {
    AppConfig config;
    PackageInfo package_info;
    std::optional<shell::Image> default_window_icon;
    PagePermissions permissions;
    const AssetProvider* assets = nullptr;  // the table lives for the whole process
    PageScripts scripts;
};

// The security policy text; the shell's IPC origin ends connect-src.
std::string security_policy();

// The two windows, `main` then `cup`.
std::vector<WindowConfig> window_configs();

// The updater's build settings: the installed build's manifest address and
// the Base64 of the minisign public-key file that verifies every update.
struct UpdaterBuild {
    std::string endpoint;
    std::string pubkey;
};

// The maker's values (the CMake cache variables TIFFELO_UPDATER_ENDPOINT and
// TIFFELO_UPDATER_PUBKEY).
UpdaterBuild maker_updater();

// The updater's configuration: endpoints, pubkey and windows.installMode.
boost::json::object updater_config(const UpdaterBuild& updater = maker_updater());

// The size the default window icon is decoded at when the desktop names none.
inline constexpr std::uint32_t default_icon_size = 32;

// Assembles the context around the given asset table, which must outlive it.
// The default window icon is decoded at the desktop's standard icon size
// (none or 0: default_icon_size).
AppContext build_context(const AssetTable& assets, const UpdaterBuild& updater = maker_updater(),
                         std::optional<std::uint32_t> desktop_icon_size = std::nullopt);

}  // namespace tiffelo::bundle
