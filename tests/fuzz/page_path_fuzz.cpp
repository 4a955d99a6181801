// A requested address at the application origin: never a crash; the path
// looked up is valid UTF-8 and never empty, every key asked for starts with
// "/", with index.html present every request is answered, and only pages
// carry the security policy.
#include "bundle/page_server.hpp"
#include "core/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class Pages final : public tiffelo::bundle::AssetProvider {
public:
    std::optional<std::string> lookup(std::string_view key) const override {
        if (!key.starts_with('/') || !tiffelo::is_valid_utf8(key)) std::abort();
        found = key;
        if (key == "/index.html") return "<!doctype html><p>main</p>";
        if (key == "/cup.html") return "<!doctype html><p>cup</p>";
        if (key == "/main.js") return "void 0;";
        return std::nullopt;
    }
    mutable std::string found;  // the key asked for last
    std::vector<tiffelo::bundle::HashSource> hash_sources(std::string_view) const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view target(reinterpret_cast<const char*>(data), size);
    const auto path = tiffelo::bundle::clean_request_path(target);
    if (path.empty() || !tiffelo::is_valid_utf8(path)) std::abort();
    const Pages pages;
    const auto answer = tiffelo::bundle::serve_page(pages, "default-src 'self'; script-src 'self'", target);
    if (answer.status != 200 || answer.content_type.empty() || answer.body.empty()) std::abort();
    // The policy goes with every page answer, and only with those.
    if (pages.found.ends_with(".html") != answer.content_security_policy.has_value()) std::abort();
    return 0;
}
