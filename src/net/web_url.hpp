#pragma once
// A parser for absolute http, https, ws, wss and ftp URLs by the rules of the
// WHATWG URL Standard (the rules browsers use), with IDNA hosts through ICU.
// Written by hand: no packaged library parses by those rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::net {

struct WebUrl {
    std::string scheme;  // "http", "https", "ws", "wss" or "ftp", lower case
    std::string username;
    std::string password;
    std::string host;  // serialised: domain in ASCII, IPv4 dotted, IPv6 in brackets
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::string path;                   // starts with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The port to connect to: the explicit one or the scheme's default.
    std::uint16_t effective_port() const;
    // Host as a resolver wants it: IPv6 without brackets.
    std::string host_for_connect() const;
    // Path and query, as the request target of an HTTP request.
    std::string target() const;
    // The URL serialised as the Standard's href.
    std::string href() const;
};

// Parses an absolute URL whose scheme is http, https, ws, wss or ftp (the
// special schemes with a host, in any case); any other scheme, and any input
// the Standard refuses, gives none.
std::optional<WebUrl> parse_web_url(std::string_view input);

// The href of an absolute URL of any other scheme but "file", read by the
// Standard's rules for such URLs (opaque host, "/" the only separator); none
// when the Standard refuses it.
std::optional<std::string> other_scheme_href(std::string_view input);

}  // namespace tiffelo::net
