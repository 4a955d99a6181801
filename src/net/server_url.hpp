#pragma once
// The server address a user typed, made into the base of the account requests.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace tiffelo::net {

// "Ongeldig serveradres".
struct InvalidServerUrl {};

// Trimmed, trailing "/" removed, "https://" put in front unless the text
// begins with exactly "http://" or "https://"; refused unless that parses as a
// URL. The result is that text itself, not a re-serialised URL.
Result<std::string, InvalidServerUrl> normalize_server_url(std::string_view typed);

}  // namespace tiffelo::net
