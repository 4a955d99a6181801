/*
 * Parses a URL with libcurl's URL API and accepts it only when the parse succeeds and the scheme
 * is https.
 */
#include "shell/updater/endpoint.hpp"

#include <curl/curl.h>

#include <memory>

namespace tiffelo::updater {

shell::Result<void> check_https_url(const std::string& url, std::string_view what) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    char* scheme = nullptr;
    // With flags 0 curl_url_set refuses text without a scheme, so a relative URL or bare host
    // fails here, as does a null handle.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return fail(shell::Error{"the " + std::string(what) + " is not a valid URL: " + url});
    const bool https = std::string_view(scheme) == "https";
    // Freed before either return; the unique_ptr releases the handle.
    curl_free(scheme);
    if (!https) return fail(shell::Error{"the " + std::string(what) + " must use https: " + url});
    return {};
}

}  // namespace tiffelo::updater
