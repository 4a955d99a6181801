/*
 * Tests that build the application context from the embedded assets and check its configuration,
 * its default window icon, the two window configurations and the icon-file decoder. build_context
 * gets the embedded asset set, plus an updater value and an optional desktop icon size in one
 * test. The tests then read the config, package info, scripts and permission tables off the
 * result. decode_ico is run on the embedded icon bytes and on malformed inputs. A local base64
 * decoder lets the updater test look inside the public key it finds in the plugin configuration.
 */
#include "bundle/context.hpp"
#include "bundle/window_icon.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

using namespace tiffelo::bundle;

namespace {

// Decodes standard base64 by shifting six bits per character into buffer and emitting a byte once
// eight or more are held. It stops at the first '='. Older bits fall off the top of the unsigned,
// so the & 0xff picks the newest byte. Example "TWE=": T(19) and W(22) give 1238 with 12 bits, so
// 1238>>4 = 77 'M' is emitted. E(4) then gives 79236 with 10 bits, and (79236>>2)&0xff = 97 'a'.
// The result is "Ma".
std::string base64_decode(std::string_view in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0, bits = 0;
    for (char c : in) {
        if (c == '=') break;
        buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

TEST(BuildContext, CarriesIdentityVersionPackageAndPlugins) {
    const auto ctx = build_context(embedded_assets());
    EXPECT_EQ(ctx.config.product_name, "Tiffelo");
    EXPECT_EQ(ctx.config.version, "0.1.6");
    // Only the identifier's length is pinned here, not its text.
    EXPECT_EQ(ctx.config.identifier.size(), 19u);
    EXPECT_EQ(ctx.package_info.version.to_string(), "0.1.6");
    EXPECT_EQ(ctx.package_info.name, "Tiffelo");
    EXPECT_EQ(ctx.package_info.description, "Tiffelo: wie haalt er tiffel?");
    EXPECT_EQ(ctx.package_info.crate_name, "tiffelo");
    EXPECT_EQ(ctx.config.frontend_dist, "../ui");
    EXPECT_EQ(ctx.config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.png", "icons/icon.ico"}));
    // The context refers to the asset set by address, so it must be the very object
    // embedded_assets() returns.
    EXPECT_EQ(ctx.assets, &embedded_assets());
    EXPECT_EQ(ctx.scripts.scripts.size(), 6u);
    EXPECT_EQ(ctx.permissions.command_permissions.size(), 102u);
    EXPECT_EQ(ctx.config.security.csp,
              "default-src 'self'; img-src 'self' https: http: data: blob:; media-src 'self' https: http: blob: "
              "data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost");

    ASSERT_EQ(ctx.config.plugins.size(), 1u);  // the updater only
    const auto& updater = ctx.config.plugins.at("updater").as_object();
    EXPECT_EQ(boost::json::serialize(updater.at("endpoints")), R"(["https://cup.tiffelo.app/updates/latest.json"])");
    EXPECT_EQ(updater.at("windows"), (boost::json::object{{"installMode", "passive"}}));
    // The pubkey is base64 of a two-line text whose first line is a comment header; the second
    // line is itself base64 of the key.
    const std::string pubkey(updater.at("pubkey").as_string());
    EXPECT_EQ(pubkey.size(), 152u);
    const auto file = base64_decode(pubkey);
    EXPECT_EQ(file.rfind("untrusted comment: minisign public key ", 0), 0u);
    const auto key_line = file.substr(file.find('\n') + 1);
    // The last byte of the decoded text is dropped before the key line is decoded again; only the
    // two-byte tag at its start is checked.
    EXPECT_EQ(base64_decode(key_line.substr(0, key_line.size() - 1)).substr(0, 2), "Ed");
}

// Each case pairs the desktop icon size given to build_context with the square side expected; both
// an unknown size and 0 fall back to 32.
TEST(BuildContext, DefaultWindowIconIsRgbaAtTheDesktopsIconSize) {
    const struct Case {
        std::optional<std::uint32_t> desktop;
        std::uint32_t side;
    } cases[] = {{32, 32}, {48, 48}, {std::nullopt, 32}, {0, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop ? std::to_string(*c.desktop) : "unknown");
        const auto ctx = build_context(embedded_assets(), maker_updater(), c.desktop);
        ASSERT_TRUE(ctx.default_window_icon);
        EXPECT_EQ(ctx.default_window_icon->width, c.side);
        EXPECT_EQ(ctx.default_window_icon->height, c.side);
        EXPECT_EQ(ctx.default_window_icon->rgba.size(), std::size_t(c.side) * c.side * 4);
        // Byte 3 is the alpha of the top-left pixel.
        EXPECT_EQ(ctx.default_window_icon->rgba[3], 0);  // transparent corner
        // Index of the middle pixel's first byte: for side 32, (16*32+16)*4 = 2112, so its alpha
        // is rgba[2115].
        const auto centre = (std::size_t(c.side / 2) * c.side + c.side / 2) * 4;
        EXPECT_EQ(ctx.default_window_icon->rgba[centre + 3], 255);
    }
}

// window_configs yields exactly the main window then the cup window, and each flag of each window
// is compared at once.
TEST(WindowConfigs, MainThenCupWithEverySetting) {
    const auto w = window_configs();
    ASSERT_EQ(w.size(), 2u);
    const auto& m = w[0];
    const auto& c = w[1];
    const std::string args =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
    EXPECT_EQ(std::tie(m.label, m.url, m.title), std::tie("main", "index.html", "Tiffelo"));
    EXPECT_EQ(std::tie(c.label, c.url, c.title), std::tie("cup", "cup.html", "Tiffelo!"));
    EXPECT_EQ(std::pair(m.width, m.height), std::pair(460.0, 720.0));
    EXPECT_EQ(std::pair(c.width, c.height), std::pair(380.0, 520.0));
    //                           center resiz  maxim  minim closable focus focusable transp visible decor  on-top skip  shadow create
    const std::array<bool, 14> main_flags{true, false, false, true, true, true, true, true, false, false, false, false, true, true};
    const std::array<bool, 14> cup_flags{false, false, true, true, true, false, true, true, false, false, true, true, false, true};
    // Packs the flags in the same order as the column header above main_flags, so the two arrays
    // compare position by position.
    auto flags = [](const WindowConfig& x) {
        return std::array<bool, 14>{x.center,   x.resizable,   x.maximizable,   x.minimizable, x.closable,
                                    x.focus,    x.focusable,   x.transparent,   x.visible,     x.decorations,
                                    x.always_on_top, x.skip_taskbar, x.shadow, x.create};
    };
    EXPECT_EQ(flags(m), main_flags);
    EXPECT_EQ(flags(c), cup_flags);
    EXPECT_EQ(m.additional_browser_args, args);
    EXPECT_EQ(c.additional_browser_args, args);
}

TEST(DecodeIco, PicksTheSizeThatSuitsAndScales) {
    // Each pair is requested size and expected width; 24 and 300 come back at exactly the asked
    // size too. Only the width and the buffer length are checked, not the height.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{16, 16}, {32, 32}, {48, 48}, {256, 256}, {24, 24}, {300, 300}};
    for (const auto& [asked, got] : sizes) {
        auto image = decode_ico(embedded_icon_ico(), asked);
        ASSERT_TRUE(image) << asked;
        EXPECT_EQ(image->width, got);
        EXPECT_EQ(image->rgba.size(), std::size_t(got) * got * 4);
    }
}

TEST(DecodeIco, RefusesWhatIsNoIcon) {
    // Rejected inputs are an empty buffer, a six-byte ICO header announcing one image but holding
    // no directory entry, and a header with type 2 and zero images.
    const std::vector<std::uint8_t> bad[] = {{}, {0, 0, 1, 0, 1, 0}, {0, 0, 2, 0, 0, 0}};
    for (const auto& b : bad) EXPECT_FALSE(decode_ico(b, 32));
    auto ico = std::vector<std::uint8_t>(embedded_icon_ico().begin(), embedded_icon_ico().end());
    ico.resize(200);  // directory intact, images cut off
    EXPECT_FALSE(decode_ico(ico, 32));
}

}  // namespace
