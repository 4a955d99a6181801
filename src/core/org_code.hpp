#pragma once
// Organisation codes that come from outside the pages and the server (launch
// links, the executable's file name, org-code.txt beside the executable).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tiffelo {

// White space trimmed, leading byte-order marks dropped, upper-cased (full
// mapping: "ß" gives "SS"), then only ASCII letters, digits and "-" kept;
// the result if it has 3 to 16 characters. Invalid UTF-8 counts as U+FFFD.
std::optional<std::string> clean_org_code(std::string_view text);

// The path of the running executable, as it was at the first call (the
// program makes it at start); none when it cannot be had.
std::optional<std::filesystem::path> running_executable_path();

// How build_status asks for the executable's path (tests give their own).
using ExecutablePathQuery = std::function<std::optional<std::filesystem::path>()>;

// The code between the first "[" of the executable's file name and the first
// "]" after it, cleaned.
std::optional<std::string> code_from_file_name(const std::filesystem::path& executable);

// The cleaned contents of org-code.txt in the executable's folder.
std::optional<std::string> code_from_org_code_file(const std::filesystem::path& executable);

}  // namespace tiffelo
