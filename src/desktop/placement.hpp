#pragma once
// Where the cup window goes: bottom right of a monitor's work area.

#include "shell/shell.hpp"

#include <cstdint>

namespace tiffelo::desktop {

// 16 logical pixels in physical pixels, truncated toward zero; NaN gives 0.
std::int32_t cup_margin(double scale_factor);

// Right edge a margin left of the work area's right edge, bottom edge on its bottom edge.
shell::PhysicalPosition cup_position(const shell::Monitor& monitor, shell::PhysicalSize outer);

}  // namespace tiffelo::desktop
