/*
 * Turns raw text into an organisation code and finds such text in two places tied to the running
 * executable: between brackets in its file name, or in org-code.txt in its folder. Both sources
 * end in clean_org_code, so they accept and reject the same codes, and each gives none on any read
 * or format failure instead of an error.
 */
#include "core/org_code.hpp"

#include "core/text.hpp"


#include <fstream>
#include <iterator>
#include <system_error>

namespace tiffelo {

namespace {

constexpr std::size_t min_code_length = 3;
constexpr std::size_t max_code_length = 16;

}  // namespace

std::optional<std::string> clean_org_code(std::string_view text) {
    std::string_view trimmed = trim_white_space(text);
    // Every leading BOM is removed, not just one; white space left after a BOM is dropped by the
    // filter below anyway.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (trimmed.starts_with(bom)) trimmed.remove_prefix(bom.size());

    std::string code;
    for (char c : to_upper_full(trimmed)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') code += c;
    }
    // Length is counted after filtering: "a b" becomes "AB", two characters, and is rejected.
    if (code.size() < min_code_length || code.size() > max_code_length) return std::nullopt;
    return code;
}

std::optional<std::filesystem::path> running_executable_path() {
    // Read once: an executable swap renames the running file later on.
    static const std::optional<std::filesystem::path> path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Any error reading the link gives none, and that none is cached like a path would be.
        return ec ? std::nullopt : std::optional<std::filesystem::path>(p);
    }();
    return path;
}

std::optional<std::string> code_from_file_name(const std::filesystem::path& executable) {
    if (!executable.has_filename()) return std::nullopt;
    const std::string name = executable.filename().string();
    if (!is_valid_utf8(name)) return std::nullopt;
    auto open = name.find('[');
    if (open == std::string::npos) return std::nullopt;
    auto close = name.find(']', open + 1);
    // An empty pair "[]" gives none at once; for "app[ab]x[cd]" the text is "ab", which then fails
    // the three-character minimum.
    if (close == std::string::npos || close == open + 1) return std::nullopt;
    return clean_org_code(std::string_view(name).substr(open + 1, close - open - 1));
}

std::optional<std::string> code_from_org_code_file(const std::filesystem::path& executable) {
    if (!executable.has_parent_path()) return std::nullopt;
    std::ifstream file(executable.parent_path() / "org-code.txt", std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    // An empty file reaches the cleaner and is rejected there for having fewer than three
    // characters.
    return clean_org_code(bytes);
}

}  // namespace tiffelo
