#pragma once
// A libcurl handle set up as every request of this program goes out:
// redirects followed (at most 10) within the given protocols, no signals, and
// the peer's certificate and host name checked against the system's trust
// store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.

#include <curl/curl.h>

#include <memory>

namespace tiffelo::curl {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// `protocols` as libcurl lists them, e.g. "https" or "http,https". A handle
// that cannot be made is a broken invariant.
Easy new_easy(const char* protocols);

}  // namespace tiffelo::curl
