#include "core/json/texts.hpp"

#include "core/json/value.hpp"
#include "core/json/write.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace tiffelo::json {

namespace {

// Characters a found string shows escaped: not printable, or combining.
bool shown_escaped(UChar32 c) {
    // Combining marks are escaped so they show on their own rather than attaching to the quote or
    // character before them.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        // Spaces other than the ASCII space, such as no-break space, are escaped so they stay
        // visible.
        case U_SPACE_SEPARATOR:
            return c != ' ';
        default:
            return false;
    }
}

void append_code_escape(std::string& out, std::uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
    out.append(buf);
}

}  // namespace

std::string unexpected_string(std::string_view text) {
    std::string out = "string \"";
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        // Fast path: printable ASCII other than a quote or backslash is copied byte for byte.
        if (s[i] >= 0x20 && s[i] < 0x7f && s[i] != '"' && s[i] != '\\') {
            out.push_back(static_cast<char>(s[i++]));
            continue;
        }
        std::int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one sequence and sets c negative when the bytes are ill-formed.
        U8_NEXT(s, i, n, c);
        switch (c) {
            case '\0': out.append("\\0"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            default:
                if (c < 0) {
                    for (std::int32_t k = start; k < i; ++k) append_code_escape(out, 0xfffd);
                } else if (shown_escaped(c)) {
                    append_code_escape(out, static_cast<std::uint32_t>(c));
                } else {
                    // Copies the original UTF-8 bytes of a printable code point.
                    out.append(text.substr(start, i - start));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string unexpected_integer(std::uint64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string unexpected_integer(std::int64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string unexpected_float(double x) { return "floating point `" + describe_f64(x) + "`"; }
std::string unexpected_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string unexpected_value(const Value& value) {
    struct Describe {
        std::string operator()(Null) const { return "null"; }
        std::string operator()(bool b) const { return unexpected_bool(b); }
        std::string operator()(std::uint64_t n) const { return unexpected_integer(n); }
        std::string operator()(std::int64_t n) const { return unexpected_integer(n); }
        std::string operator()(double x) const { return unexpected_float(x); }
        std::string operator()(const std::string& s) const { return unexpected_string(s); }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Describe{}, value.data);
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid type: ").append(unexpected).append(", expected ").append(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid value: ").append(unexpected).append(", expected ").append(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return std::string("missing field `").append(name).append("`"); }

std::string duplicate_field(std::string_view name) {
    return std::string("duplicate field `").append(name).append("`");
}

// With none it says "there are no variants", with one it names it, with two it joins them with
// "or", and with three or more it uses "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view value, std::span<const std::string_view> variants) {
    std::string out = std::string("unknown variant `").append(value).append("`, ");
    if (variants.empty()) return out + "there are no variants";
    out += "expected ";
    if (variants.size() == 1) return out.append("`").append(variants[0]).append("`");
    if (variants.size() == 2)
        return out.append("`").append(variants[0]).append("` or `").append(variants[1]).append("`");
    out += "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) out += ", ";
        out.append("`").append(variants[i]).append("`");
    }
    return out;
}

std::string elements_in_sequence(std::size_t n) {
    // Uses the singular only for exactly one element; 0 gives "0 elements in sequence".
    return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

std::string with_elements(std::string_view expecting, std::size_t n) {
    return std::string(expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace tiffelo::json
