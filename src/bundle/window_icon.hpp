#pragma once
// The default window icon: an image of the embedded icon.ico, as RGBA pixels.

#include "core/result.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tiffelo::bundle {

struct IconError {
    std::string message;
};

// The image of the .ico container that suits `size` (the exact size, else the
// smallest larger one, else the largest), scaled to size x size. Only images
// stored as PNG are read.
Result<shell::Image, IconError> decode_ico(std::span<const std::uint8_t> ico, std::uint32_t size);

// The icon.ico embedded at build time.
std::span<const std::uint8_t> embedded_icon_ico();

}  // namespace tiffelo::bundle
