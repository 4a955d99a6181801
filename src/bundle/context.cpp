/*
 * Builds the context the shell starts from: two fixed window descriptions, a content security
 * policy that ends with the loopback IPC origin, and the updater plug-in's configuration from a
 * manifest address and public key. It also decodes the embedded icon at the desktop's size, parses
 * the compiled-in version, and adds the page permissions and scripts. build_context gathers all of
 * these into one AppContext and keeps the asset table only by address.
 */
#include "bundle/context.hpp"

#include "bundle/updater_build.hpp"
#include "bundle/window_icon.hpp"
#include "core/app_identity.hpp"
#include "core/fatal.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"

#include <boost/json/array.hpp>

namespace tiffelo::bundle {
namespace {

// WebView2 switches kept as configured; the gtk backend applies their meaning.
constexpr std::string_view browser_args =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
// Pins the length of the switch text, so any change to the switches also needs this number updated
// or the build stops.
static_assert(browser_args.size() == 105);

// The origin of the shell's IPC endpoint (loopback).
constexpr std::string_view ipc_origin = "http://ipc.localhost";

}  // namespace

std::string security_policy() {
    // The base policy has no script-src; policy_with_hashes later adds one per HTML page,
    // beginning with 'self' and then the page's hashes.
    return "default-src 'self'; img-src 'self' https: http: data: blob:; media-src 'self' https: http: blob: data:; "
           "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: " +
           std::string(ipc_origin);
}

std::vector<WindowConfig> window_configs() {
    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(identity::product_name);
    main.width = 460;
    main.height = 720;
    main.center = true;
    main.resizable = false;
    main.maximizable = false;
    main.minimizable = true;
    main.closable = true;
    main.focus = true;
    main.transparent = true;
    // Starts hidden, so nothing maps until the window is shown explicitly.
    main.visible = false;
    main.decorations = false;
    main.always_on_top = false;
    main.skip_taskbar = false;
    main.shadow = true;
    main.opaque_page = true;
    main.background = Colour{0x1b, 0x11, 0x0c};  // the page's surface, halfway down its gradient
    main.additional_browser_args = std::string(browser_args);

    WindowConfig cup;
    cup.label = "cup";
    cup.url = "cup.html";
    cup.title = std::string(identity::product_name) + "!";
    cup.width = 380;
    cup.height = 520;
    cup.center = false;
    cup.resizable = false;
    cup.maximizable = true;
    cup.minimizable = true;
    cup.closable = true;
    cup.focus = false;
    cup.transparent = true;
    cup.visible = false;
    cup.decorations = false;
    // The cup window floats above other windows, stays out of the taskbar, does not take focus
    // when shown, and has no shadow or background colour, unlike main.
    cup.always_on_top = true;
    cup.skip_taskbar = true;
    cup.shadow = false;
    cup.additional_browser_args = std::string(browser_args);
    return {main, cup};
}

UpdaterBuild maker_updater() { return {std::string(maker_updater_endpoint), std::string(maker_updater_pubkey)}; }

boost::json::object updater_config(const UpdaterBuild& updater) {
    // The endpoints array holds exactly the one address from the build settings, and the pubkey
    // text is passed through unchanged.
    return boost::json::object{
        {"endpoints", boost::json::array{boost::json::string(updater.endpoint)}},
        {"pubkey", updater.pubkey},
        {"windows", boost::json::object{{"installMode", "passive"}}},
    };
}

AppContext build_context(const AssetTable& assets, const UpdaterBuild& updater,
                         std::optional<std::uint32_t> desktop_icon_size) {
    AppContext ctx;
    ctx.config.product_name = std::string(identity::product_name);
    ctx.config.version = std::string(identity::version);
    ctx.config.identifier = std::string(identity::identifier);
    ctx.config.windows = window_configs();
    ctx.config.security.csp = security_policy();
    ctx.config.frontend_dist = "../ui";
    ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.png", "icons/icon.ico"};
    ctx.config.plugins["updater"] = updater_config(updater);

    ctx.assets = &assets;

    // No size and a size of 0 both fall back: nullopt becomes value_or(0) = 0, which is not above
    // 0, so the size is 32; a desktop size of 48 is used as given.
    const std::uint32_t icon_size = desktop_icon_size.value_or(0) > 0 ? *desktop_icon_size : default_icon_size;
    // A failed decode only logs a warning and leaves default_window_icon empty; the context is
    // still built.
    if (auto icon = decode_ico(embedded_icon_ico(), icon_size))
        ctx.default_window_icon = std::move(*icon);
    else
        log::get(log::lib)->warn("failed to load the default window icon: {}", icon.error().message);

    auto version = SemVer::parse(identity::version);
    // A compiled-in version that does not parse ends the process through fatal instead of
    // returning a context.
    if (!version) fatal("called `Result::unwrap()` on an `Err` value");
    // The fields are positional: name, version, an empty authors string, the description and the
    // short name.
    ctx.package_info = PackageInfo{ctx.config.product_name, *version, "", "Tiffelo: wie haalt er tiffel?", "tiffelo"};

    ctx.permissions = make_page_permissions();
    ctx.scripts = make_page_scripts();
    return ctx;
}

}  // namespace tiffelo::bundle
