#pragma once
// Values of desktop entry files (autostart entries, shortcuts).

#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::shell {

// A value of type string: "\\", line feeds and the like escaped.
std::string desktop_string_value(std::string_view text);

// The Exec= value for a command line, quoted as desktop entries need.
std::string desktop_exec_line(const std::vector<std::string>& argv);

}  // namespace tiffelo::shell
