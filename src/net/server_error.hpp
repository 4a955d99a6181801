#pragma once
// The error text of a reply that a request does not take as a success.

#include <string>
#include <string_view>

namespace tiffelo::net {

struct HttpReply;

// The standard reason phrase of a status, none when the table has no entry.
std::string_view reason_phrase(int status);

// The body's JSON `error` string when it has one, else "Server gaf fout {}"
// with the status, a blank and its reason phrase ("<unknown status code>").
std::string server_error_text(const HttpReply& reply);

}  // namespace tiffelo::net
