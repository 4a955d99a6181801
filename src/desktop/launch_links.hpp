#pragma once
// Launch links ("tiffelo:" + a path whose last piece is an organisation code)
// and a second launch handing its arguments over.

#include "shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::desktop {

// The raw last path piece of a launch link, before cleaning; none when the
// argument is not a link.
std::optional<std::string> link_piece(std::string_view argument);

// The cleaned code of the first link that gives one.
std::optional<std::string> code_from_links(const std::vector<std::string>& arguments);

// Stores the first link's code as the default code and sends the status.
void handle_launch_args(shell::App& app, const std::vector<std::string>& arguments);

// A second launch: its links, then the main window. The working folder is not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_dir);

}  // namespace tiffelo::desktop
