#pragma once
// One https GET on libcurl, as the updater makes it: redirects followed (https
// only), certificates checked against the system's roots or SSL_CERT_FILE /
// SSL_CERT_DIR, no time-out and no headers of its own.

#include "core/result.hpp"

#include <string>

namespace tiffelo::updater {

struct FetchReply {
    long status = 0;
    std::string body;
};

// The transfer failed before a complete reply arrived; libcurl's text.
struct FetchError {
    std::string text;
};

Result<FetchReply, FetchError> fetch(const std::string& url);

}  // namespace tiffelo::updater
