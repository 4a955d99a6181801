#pragma once
// The texts of reading failures, and how a found value is described in them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tiffelo::json {

struct Value;

// What the reader found, as "invalid type: ..." names it.
std::string unexpected_string(std::string_view text);  // string "..." (escaped)
std::string unexpected_integer(std::uint64_t n);        // integer `n`
std::string unexpected_integer(std::int64_t n);
std::string unexpected_float(double x);                 // floating point `x`
std::string unexpected_bool(bool b);                    // boolean `true`
std::string unexpected_value(const Value& value);       // any of the above, null, sequence, map

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view value, std::span<const std::string_view> variants);

// "{n} elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);
// "{expecting} with {n} elements" ("... with 1 element").
std::string with_elements(std::string_view expecting, std::size_t n);

// The reader's own syntax texts.
namespace syntax {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

}  // namespace tiffelo::json
