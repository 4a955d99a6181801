#include "core/json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tiffelo::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// 0: as it is; otherwise the letter of its two-character escape, or 'u'.
constexpr auto escape_table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// Shortest round-trip digits of a finite, non-zero value, and the position of
// the decimal point relative to them (value = 0.DIGITS * 10^point).
struct Decimal {
    bool negative = false;
    std::string digits;
    int point = 0;
};

template <class F>
Decimal shortest(F value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, end - buf);  // e.g. -3.4028235e+38
    Decimal d;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    d.point = exponent + 1;
    return d;
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char esc = escape_table[static_cast<unsigned char>(text[i])];
        if (esc == 0) continue;
        out.append(text.data() + start, i - start);
        out.push_back('\\');
        out.push_back(esc);
        if (esc == 'u') {
            auto c = static_cast<unsigned char>(text[i]);
            out.append("00");
            out.push_back(hex_digits[c >> 4]);
            out.push_back(hex_digits[c & 0xf]);
        }
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
    out.push_back('"');
}

void write_int(std::int64_t value, std::string& out) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void write_uint(std::uint64_t value, std::string& out) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void write_bool(bool value, std::string& out) { out.append(value ? "true" : "false"); }

void write_null(std::string& out) { out.append("null"); }

namespace {

// Shortest round-trip digits, in decimal notation while the decimal point
// stays within `max_point` digits after the first one (or at most
// `-min_point` zeros before it), else with an exponent; ".0" on whole numbers.
template <class F>
void write_shortest(F value, int max_point, int min_point, std::string& out) {
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    Decimal d = shortest(value);
    if (d.negative) out.push_back('-');
    const int n = static_cast<int>(d.digits.size());
    const int kk = d.point;
    const int k = kk - n;
    if (k >= 0 && kk <= max_point) {  // 1234e7 -> 12340000000.0
        out.append(d.digits).append(k, '0').append(".0");
    } else if (kk > 0 && kk <= max_point) {  // 1234e-2 -> 12.34
        out.append(d.digits, 0, kk).append(".").append(d.digits, kk);
    } else if (kk > min_point && kk <= 0) {  // 1234e-6 -> 0.001234
        out.append("0.").append(-kk, '0').append(d.digits);
    } else {  // 1e30, 1.234e33
        out.push_back(d.digits[0]);
        if (n > 1) out.append(".").append(d.digits, 1);
        out.push_back('e');
        write_int(kk - 1, out);
    }
}

}  // namespace

void write_f32(float value, std::string& out) {
    if (!std::isfinite(value)) return write_null(out);
    write_shortest(value, 13, -6, out);
}

std::string describe_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    write_shortest(value, 16, -5, out);
    return out;
}

}  // namespace tiffelo::json
