// The text side of launch links: the last path piece and its code. Apart
// from the rest so the fuzz build can take it without the shell.

#include "desktop/launch_links.hpp"

#include "core/org_code.hpp"
#include "core/text.hpp"

namespace tiffelo::desktop {

namespace {

constexpr std::string_view scheme = "tiffelo:";

// Strips every leading and trailing copy of c, so a doubly quoted argument loses both pairs of
// quotes.
std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// Only the text is lowered, so the prefix must already be lowercase, as scheme is.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> link_piece(std::string_view argument) {
    auto text = trim_char(trim_white_space(argument), '"');
    if (!starts_with_ascii_nocase(text, scheme)) return std::nullopt;
    auto rest = trim_char(text.substr(scheme.size()), '/');
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
    return std::string(rest);
}

// A non-link argument, or a link whose piece clean_org_code rejects, is skipped, and the later
// arguments are still tried.
std::optional<std::string> code_from_links(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        auto piece = link_piece(argument);
        if (!piece) continue;
        if (auto code = clean_org_code(*piece)) return code;
    }
    return std::nullopt;
}

}  // namespace tiffelo::desktop
