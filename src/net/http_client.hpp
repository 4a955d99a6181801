#pragma once
// The HTTP client of the account requests, on libcurl: one client per request,
// user agent "Tiffelo/0.1.0", 15 seconds in total, redirects followed (at most
// 10), Accept "*/*", proxies from the environment, certificates checked
// against the system's roots (or SSL_CERT_FILE / SSL_CERT_DIR when set).

#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tiffelo::net {

inline constexpr std::string_view user_agent = "Tiffelo/0.1.0";
inline constexpr std::chrono::seconds request_timeout{15};

// The total time a request may take: request_timeout, unless a test has put a
// shorter limit in place.
std::chrono::milliseconds active_request_timeout();

// For tests: requests started while this lives get `limit` instead.
class RequestTimeoutOverride {
public:
    explicit RequestTimeoutOverride(std::chrono::milliseconds limit);
    ~RequestTimeoutOverride();
    RequestTimeoutOverride(const RequestTimeoutOverride&) = delete;
    RequestTimeoutOverride& operator=(const RequestTimeoutOverride&) = delete;

private:
    std::chrono::milliseconds previous_;
};

enum class Method { Get, Post, Put };

struct HttpRequest {
    Method method = Method::Get;
    std::string url;  // the text to parse as a URL
    std::optional<std::string> bearer;
    std::optional<std::string> json_body;
};

// A failure before the final reply's status line and headers arrived.
struct SendError {
    enum class Kind { Builder, Request };
    Kind kind = Kind::Request;
    std::optional<std::string> url;  // the parsed URL, when there is one
    std::string detail;              // libcurl's description; never shown
};

// "builder error" / "error sending request", then " for url (...)" when the
// URL is known: the client's own text for a request that failed on its way.
std::string describe(const SendError& error);

struct HttpReply {
    int status = 0;
    std::string body;
    // False when the connection broke or the time ran out while the body came.
    bool body_complete = true;
};

// Sends one request on a client of its own and reads the reply to its end.
// Blocks for at most active_request_timeout().
Result<HttpReply, SendError> send_request(const HttpRequest& request);

}  // namespace tiffelo::net
