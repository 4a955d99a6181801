#pragma once
// The portable build's shortcuts: desktop entries "Tiffelo.desktop" that start
// the executable (no arguments, its folder as working folder) with the icon.

#include "shell/shell.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tiffelo::portable {

inline constexpr std::string_view shortcut_name = "Tiffelo.desktop";

// The desktop entry's text.
std::string shortcut_entry(const std::filesystem::path& executable, const std::filesystem::path& icon,
                           std::string_view name);

// Writes (or replaces) one shortcut; the system's text of a failure.
Result<void, std::string> write_shortcut(const std::filesystem::path& file, const std::string& entry);

// Writes the icon as a PNG file (replacing it); the text of a failure.
Result<void, std::string> write_png(const std::filesystem::path& file, const shell::Image& image);

}  // namespace tiffelo::portable
