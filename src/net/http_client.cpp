/*
 * Sends one blocking HTTP request with libcurl and returns its status and body. send_request
 * checks the URL scheme and the bearer value first. It then takes a fresh handle from http_client
 * and routes on_header and on_body into a Transfer that lives for that call alone. After setting
 * the method, body and headers, it performs the transfer. Transfer tracks whether the final,
 * non-redirect headers have arrived, which decides whether a libcurl error counts as a failed send
 * or as a reply whose body was cut short. The time limit is a process-wide atomic that
 * RequestTimeoutOverride swaps and restores.
 */
#include "net/http_client.hpp"

#include "curl/easy.hpp"
#include "net/header_value.hpp"
#include "net/web_url.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <memory>

namespace tiffelo::net {
namespace {

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// A millisecond count, 15000 by default. It is atomic so that overrides and requests on other
// threads can read it without a lock.
std::atomic<std::chrono::milliseconds::rep> timeout_ms{std::chrono::milliseconds(request_timeout).count()};

// One client, built afresh per request. Failure is a broken invariant.
curl::Easy http_client() {
    curl::Easy easy = curl::new_easy("http,https");
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(user_agent).c_str());
    // The limit is read when the handle is built, so an override placed later does not affect a
    // request already running.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(active_request_timeout().count()));
    return easy;
}

struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    bool location_seen = false;
    bool final_headers = false;  // the reply that is not followed has all its headers
};

// Called for each header line of every response in a redirect chain, blank end line included.
// Example: a 302 with Location, then its blank line, is a redirect; the 200 headers and their
// blank line then set final_headers. Codes below 200 never count, and a 3xx without Location
// counts as final.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.size() >= 9) {
        std::string name;
        for (char ch : line.substr(0, 9)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (name == "location:") t->location_seen = true;
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        bool redirect = t->location_seen && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
        if (code >= 200 && !redirect) t->final_headers = true;
        t->location_seen = false;
    }
    // Returning the full size lets libcurl go on; any other value would abort the transfer.
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Any body byte also marks the headers as final.
    t->final_headers = true;
    t->body.append(data, size * count);
    return size * count;
}

}  // namespace

std::chrono::milliseconds active_request_timeout() { return std::chrono::milliseconds(timeout_ms.load()); }

// exchange puts the new limit in place and keeps the old one for the destructor, so nested
// overrides unwind in reverse order.
RequestTimeoutOverride::RequestTimeoutOverride(std::chrono::milliseconds limit)
    : previous_(std::chrono::milliseconds(timeout_ms.exchange(limit.count()))) {}

RequestTimeoutOverride::~RequestTimeoutOverride() { timeout_ms.store(previous_.count()); }

std::string describe(const SendError& error) {
    std::string text = error.kind == SendError::Kind::Builder ? "builder error" : "error sending request";
    if (error.url) text += " for url (" + *error.url + ")";
    return text;
}

Result<HttpReply, SendError> send_request(const HttpRequest& request) {
    auto url = parse_web_url(request.url);
    if (!url) {
        // A URL of a scheme no request goes to is known all the same.
        auto href = other_scheme_href(request.url);
        return fail(SendError{SendError::Kind::Builder, href, href ? "URL scheme is not allowed" : "invalid URL"});
    }
    // Without the fragment: it is not sent.
    auto target = *url;
    target.fragment.reset();
    const std::string href = target.href();
    // A parsed URL of any scheme other than http or https is refused, and its href is kept in the
    // error.
    if (url->scheme != "http" && url->scheme != "https")
        return fail(SendError{SendError::Kind::Builder, href, "URL scheme is not allowed"});
    // A value with CR, LF, NUL or non-ASCII would change or cut the request.
    if (request.bearer && !is_header_value("Bearer " + *request.bearer))
        return fail(SendError{SendError::Kind::Builder, href, "invalid header value"});

    auto curl = http_client();
    CURL* c = curl.get();
    // The Transfer lives on this stack frame for the whole perform; both callbacks get its
    // address.
    Transfer transfer{c, {}, false, false};
    curl_easy_setopt(c, CURLOPT_URL, href.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    HeaderList headers;
    // Each append takes the list out of HeaderList and puts the returned head back, so HeaderList
    // frees the list once.
    auto add = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" on POST and PUT.
    add("Expect:");
    if (request.bearer) add("Authorization: Bearer " + *request.bearer);
    const std::string empty;
    // Without a JSON body, a POST or PUT sends a zero-length body.
    const std::string& body = request.json_body ? *request.json_body : empty;
    switch (request.method) {
    case Method::Get: break;
    case Method::Post:
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        break;
    case Method::Put:
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    }
    if (request.method != Method::Get) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        // A Content-Type with no value removes libcurl's default form type from a POST or PUT
        // without a JSON body.
        add(request.json_body ? "Content-Type: application/json" : "Content-Type:");
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // libcurl fills this buffer on failure; its text is preferred over the generic
    // curl_easy_strerror description.
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    CURLcode code = curl_easy_perform(c);
    // An error after the final headers, such as a timeout while the body comes, still returns the
    // reply, with body_complete false.
    if (code != CURLE_OK && !transfer.final_headers) {
        std::string detail = *error_buffer ? error_buffer : curl_easy_strerror(code);
        return fail(SendError{SendError::Kind::Request, href, std::move(detail)});
    }
    long status = 0;
    // The status of the last response in the chain.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HttpReply{static_cast<int>(status), std::move(transfer.body), code == CURLE_OK};
}

}  // namespace tiffelo::net
