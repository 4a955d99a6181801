#pragma once
// Unicode text helpers of the account requests.

#include <string>
#include <string_view>

namespace tiffelo::net {

// Removes characters with the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

// Full Unicode upper-case mapping (a sharp s becomes "SS").
std::string to_upper_full(std::string_view text);

}  // namespace tiffelo::net
