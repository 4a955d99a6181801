#include "core/org_code.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace tiffelo {

namespace {

constexpr std::size_t min_code_length = 3;
constexpr std::size_t max_code_length = 16;

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool valid_utf8(std::string_view text) {
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> clean_org_code(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));

    std::int32_t begin = 0;
    std::int32_t end = u.length();
    while (begin < end && is_white_space(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
    while (end > begin) {
        std::int32_t prev = u.moveIndex32(end, -1);
        if (!is_white_space(u.char32At(prev))) break;
        end = prev;
    }
    while (begin < end && u.charAt(begin) == 0xFEFF) ++begin;

    icu::UnicodeString upper = u.tempSubStringBetween(begin, end);
    upper.toUpper(icu::Locale::getRoot());

    std::string code;
    for (std::int32_t i = 0; i < upper.length(); ++i) {
        char16_t c = upper.charAt(i);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            code += static_cast<char>(c);
    }
    if (code.size() < min_code_length || code.size() > max_code_length) return std::nullopt;
    return code;
}

std::optional<std::filesystem::path> running_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

std::optional<std::string> code_from_file_name(const std::filesystem::path& executable) {
    if (!executable.has_filename()) return std::nullopt;
    const std::string name = executable.filename().string();
    if (!valid_utf8(name)) return std::nullopt;
    auto open = name.find('[');
    if (open == std::string::npos) return std::nullopt;
    auto close = name.find(']', open + 1);
    if (close == std::string::npos || close == open + 1) return std::nullopt;
    return clean_org_code(std::string_view(name).substr(open + 1, close - open - 1));
}

std::optional<std::string> code_from_org_code_file(const std::filesystem::path& executable) {
    if (!executable.has_parent_path()) return std::nullopt;
    std::ifstream file(executable.parent_path() / "org-code.txt", std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return clean_org_code(bytes);
}

}  // namespace tiffelo
