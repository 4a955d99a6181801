/*
 * Computes where the cup window goes: its right edge a scaled margin left of the work area's right
 * edge, its bottom edge on the work area's bottom edge. The sums run in 64 bits and are clamped
 * back to 32-bit coordinates, so no extreme monitor value can overflow.
 */
#include "desktop/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tiffelo::desktop {

namespace {

constexpr double logical_margin = 16.0;

std::int32_t clamp_to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t cup_margin(double scale_factor) {
    const double m = scale_factor * logical_margin;
    if (std::isnan(m)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::clamp(m, lo, hi)));
}

// Example: work area at (0,0) sized 1920x1040, window 400x300, scale 1: x = 0 + 1920 - (400 + 16)
// = 1504 and y = 0 + 1040 - 300 = 740.
shell::PhysicalPosition cup_position(const shell::Monitor& monitor, shell::PhysicalSize outer) {
    const std::int64_t margin = cup_margin(monitor.scale_factor);
    const std::int64_t x = std::int64_t{monitor.work_position.x} + monitor.work_size.width -
                           (std::int64_t{outer.width} + margin);
    const std::int64_t y =
        std::int64_t{monitor.work_position.y} + monitor.work_size.height - outer.height;
    return {clamp_to_i32(x), clamp_to_i32(y)};
}

}  // namespace tiffelo::desktop
