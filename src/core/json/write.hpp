#pragma once
// Writing JSON scalars; every record writer is made of these.

#include <cstdint>
#include <string>
#include <string_view>

namespace tiffelo::json {

// A JSON string: `"` and `\` escaped, \b \t \n \f \r, other bytes below 0x20
// as \u00xx (lower-case hex), everything else (UTF-8 included) as it is.
void write_string(std::string_view text, std::string& out);

void write_int(std::int64_t value, std::string& out);
void write_uint(std::uint64_t value, std::string& out);
void write_bool(bool value, std::string& out);
void write_null(std::string& out);

// The shortest decimal that reads back as the same 32-bit float, with ".0"
// for whole numbers (0.8, 1.0, 1e-7, 3.4028235e38); null when not finite.
void write_f32(float value, std::string& out);

// A 64-bit float as error texts show it: the shortest round-trip digits in
// the same notation, decimal up to 16 digits before the point (1000.0, -0.0,
// 0.00001, 1e-6, 1.8446744073709552e19).
std::string describe_f64(double value);

}  // namespace tiffelo::json

namespace tiffelo {
// The names the rest of the program uses.
inline void write_json_string(std::string_view text, std::string& out) { json::write_string(text, out); }
inline void write_json_f32(float value, std::string& out) { json::write_f32(value, out); }
}  // namespace tiffelo
