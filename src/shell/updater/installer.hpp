#pragma once
// A verified installer on disk: a private folder (0700) of its own under the
// temporary folder, the file readable and runnable by this user only.

#include "core/result.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <cstdint>

namespace tiffelo::updater {

// The file's path, or the system's text of the failure.
Result<std::filesystem::path, std::string> write_private_installer(std::span<const std::uint8_t> bytes);

}  // namespace tiffelo::updater
