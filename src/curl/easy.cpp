/*
 * Builds libcurl easy handles with the program's shared defaults, running libcurl's global
 * initialisation once per process before the first handle.
 */
#include "curl/easy.hpp"

#include "core/fatal.hpp"

#include <cstdlib>
#include <mutex>

namespace tiffelo::curl {

Easy new_easy(const char* protocols) {
    static std::once_flag once;
    // call_once makes the global initialisation happen once, even when threads create handles at
    // the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy easy(curl_easy_init());
    if (!easy) fatal("http client");
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // NOSIGNAL keeps libcurl from using signals for timeouts, which handles used off the main
    // thread need.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 is the setting that requires the certificate to match the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty variable counts as unset, leaving libcurl's default trust store.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    return easy;
}

}  // namespace tiffelo::curl
