/*
 * Performs one GET on a handle from curl::new_easy, gathering the body through on_body, and
 * returns libcurl's failure text or the status and body.
 */
#include "shell/updater/fetch.hpp"

#include "curl/easy.hpp"

namespace tiffelo::updater {
namespace {

// Returning the full byte count keeps the transfer going; libcurl aborts when the write callback
// returns less.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

Result<FetchReply, FetchError> fetch(const std::string& url) {
    curl::Easy easy = curl::new_easy("https");
    CURL* c = easy.get();
    FetchReply reply;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    if (CURLcode code = curl_easy_perform(c); code != CURLE_OK)
        return fail(FetchError{*error_buffer ? error_buffer : curl_easy_strerror(code)});
    // Any completed transfer succeeds here whatever its HTTP status; callers judge the status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace tiffelo::updater
