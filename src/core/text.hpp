#pragma once
// Unicode helpers on UTF-8 text.

#include <string>
#include <string_view>

namespace tiffelo {

// Removes the characters with the Unicode White_Space property at both ends.
// Trimming stops at an invalid UTF-8 sequence.
std::string_view trim_white_space(std::string_view text);

// The full Unicode upper-case mapping, in which one character may become
// several (a sharp s becomes "SS"). Invalid sequences become U+FFFD.
std::string to_upper_full(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The value of a hexadecimal digit, or -1.
int hex_value(char c);

// %XX sequences become bytes; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace tiffelo
