// A typed server address and a URL: never a crash; what normalize_server_url
// accepts parses, and every parsed URL serialises to ASCII and parses again
// to itself.
#include "net/server_url.hpp"
#include "net/web_url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_fixpoint(const tiffelo::net::WebUrl& url) {
    const auto href = url.href();
    for (unsigned char c : href)
        if (c < 0x21 || c > 0x7E) std::abort();
    for (unsigned char c : url.host)
        if (c >= 0x80) std::abort();
    auto again = tiffelo::net::parse_web_url(href);
    if (!again || again->href() != href || again->host != url.host) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto base = tiffelo::net::normalize_server_url(text)) {
        if (!base->starts_with("http://") && !base->starts_with("https://")) std::abort();
        auto url = tiffelo::net::parse_web_url(*base);
        if (!url) std::abort();
        check_fixpoint(*url);
    }
    if (auto url = tiffelo::net::parse_web_url(text)) check_fixpoint(*url);
    return 0;
}
