#pragma once
// The page server's answer to one request at the application origin: pure, so
// every rule (path cleaning, fall-backs, content type, policy header) is testable
// without a webview.

#include "bundle/asset_table.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::bundle {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // HTML answers only
    std::string body;
};

// `target` is what follows the application origin in the requested address
// (may be empty, or carry a query and a fragment). A request that not even
// index.html answers gets status 500 with "asset not found: " + the path.
PageResponse serve_page(const AssetProvider& assets, std::string_view policy, std::string_view target);

// The request path as the server looks it up: cut at "?"/"#", one trailing "/"
// dropped, percent-decoded (invalid UTF-8 becomes U+FFFD), leading "/" dropped,
// "index.html" when empty.
std::string clean_request_path(std::string_view target);

// The policy with script-src (and style-src) extended by the hash sources.
std::string policy_with_hashes(std::string_view policy, const std::vector<HashSource>& sources);

}  // namespace tiffelo::bundle
