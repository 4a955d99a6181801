#pragma once
// Putting a downloaded program in the running executable's place: written as
// "<exe>.new", the running file moved to "<exe>.old", the new one renamed to
// the executable's name and started with `start_argument` alone.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <optional>
#include <span>
#include <string>

namespace tiffelo::portable {

enum class SwapStep { ExecutablePath, WriteNew, RenameToOld, RenameIntoPlace, Start };

// The step that failed and the system's text of its error. After a failed
// Start the files stay swapped.
struct SwapError {
    SwapStep step;
    std::string text;
};

// Renames a file, replacing the target; the system's error, if any.
using Rename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to);

Result<void, SwapError> swap_executable(const std::optional<std::filesystem::path>& executable,
                                        std::span<const std::uint8_t> program, const std::string& start_argument,
                                        const Rename& rename = system_rename);

}  // namespace tiffelo::portable
