// Launch-link arguments (one per line) and an executable's file name: never a
// crash; a link's piece is a single path piece without query or fragment, and
// every code found is a clean organisation code.
#include "core/org_code.hpp"
#include "desktop/launch_links.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check_clean(const std::optional<std::string>& code) {
    if (code && tiffelo::clean_org_code(*code) != code) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& argument : arguments)
        if (auto piece = tiffelo::desktop::link_piece(argument))
            if (piece->find_first_of("/?#") != std::string::npos) std::abort();
    check_clean(tiffelo::desktop::code_from_links(arguments));

    // The whole input as a file name (a path piece: no "/" and no NUL).
    if (text.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos && !text.empty())
        check_clean(tiffelo::code_from_file_name(std::filesystem::path("/opt") / std::string(text)));
    return 0;
}
