/*
 * Tests how the cup window is placed: cup_margin turns the display scale into a margin in physical
 * pixels, and cup_position uses it to put the cup flush with the bottom of a monitor's work area
 * and that margin in from its right edge.
 */
#include "desktop/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tiffelo;

namespace {

// The margin is 16 × scale, truncated: 1.1 gives 17.6, which becomes 17. NaN gives 0, and values
// out of range clamp to the int32 limits.
TEST(CupMargin, SixteenLogicalPixelsTruncated) {
    struct {
        double scale;
        std::int32_t margin;
    } cases[] = {{1.0, 16}, {1.25, 20}, {1.5, 24}, {1.75, 28}, {1.1, 17}, {2.25, 36},
                 {std::nan(""), 0}, {1e12, std::numeric_limits<std::int32_t>::max()},
                 {-1e12, std::numeric_limits<std::int32_t>::min()}};
    for (const auto& c : cases) EXPECT_EQ(desktop::cup_margin(c.scale), c.margin) << c.scale;
}

// Only the work area and the scale vary; position and size are fixed and take no part in the
// placement.
shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
    shell::Monitor m;
    m.position = {0, 0};
    m.size = {1920, 1080};
    m.work_position = {x, y};
    m.work_size = {w, h};
    m.scale_factor = scale;
    return m;
}

// x = work x + work width − 380 − margin and y = work y + work height − 520. At the bottom that is
// 1920 − 396 = 1524 and 1040 − 520 = 520. On the left monitor it is −1280 + 1280 − 380 − 17 = −397
// and 100 + 984 − 520 = 564.
TEST(CupPosition, FlushWithTheWorkAreaBottomAndAMarginFromItsRight) {
    const shell::PhysicalSize cup{380, 520};
    struct {
        const char* what;
        shell::Monitor monitor;
        shell::PhysicalPosition at;
    } cases[] = {
        {"taskbar at the bottom", monitor(0, 0, 1920, 1040, 1.0), {1524, 520}},
        {"taskbar on the left", monitor(60, 0, 1860, 1080, 1.0), {1524, 560}},
        {"scale 1.5", monitor(0, 0, 1920, 1040, 1.5), {1516, 520}},
        {"second monitor left of the first", monitor(-1280, 100, 1280, 984, 1.1), {-397, 564}},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::cup_position(c.monitor, cup), c.at) << c.what;
}

}  // namespace
