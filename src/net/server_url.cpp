#include "net/server_url.hpp"

#include "core/text.hpp"
#include "net/web_url.hpp"

namespace tiffelo::net {

Result<std::string, InvalidServerUrl> normalize_server_url(std::string_view typed) {
    auto text = trim_white_space(typed);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::string base(text);
    if (!base.starts_with("http://") && !base.starts_with("https://")) base = "https://" + base;
    if (!parse_web_url(base)) return fail(InvalidServerUrl{});
    return base;
}

}  // namespace tiffelo::net
