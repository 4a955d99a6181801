/*
 * Reads JSON text with a single cursor, pos_, over the text_ view. Callers can pull a whole Value
 * with parse_value or drop one with skip_value. They can also walk arrays and objects themselves:
 * enter, then next_element or next_key with colon, then leave, then end_array or end_object. A
 * string comes back as a view into the text or, once an escape is met, into the shared scratch_
 * buffer, so it lasts only until the next string read. depth_left_ limits nesting, and errors made
 * here carry a line and column taken from the cursor.
 */
#include "core/json/text_reader.hpp"

#include "core/json/texts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tiffelo::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only the four JSON white-space bytes count; form feed or vertical tab is returned as the next
// byte and then fails as an unexpected value.
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end the plain run of a string: quote, backslash, control.
constexpr auto string_stop = [] {
    // The table is indexed by unsigned byte value, so bytes 0x80 and up stay false and pass
    // through the plain run; their UTF-8 form is checked after the string ends.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

}  // namespace

// Takes the sequence length (2 to 4) from the high bits of the lead byte and folds in six bits per
// continuation byte. It then rejects overlong forms, values above 0x10FFFF and UTF-16 surrogate
// values. For example, C0 80 gives cp 0 with length 2, which is below 0x80, so it fails. A stray
// continuation byte, or a lead of F8 and up, fails the lead test.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        std::uint32_t cp;
        if ((c & 0xe0) == 0xc0) len = 2, cp = c & 0x1f;
        else if ((c & 0xf0) == 0xe0) len = 3, cp = c & 0x0f;
        else if ((c & 0xf8) == 0xf0) len = 4, cp = c & 0x07;
        else return false;
        // A sequence cut short by the end of the text is invalid.
        if (end - p < len) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3f);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        p += len;
    }
    return true;
}

namespace {

// Code points reaching here are at most 0x10FFFF: hex4 yields at most 0xFFFF, and a surrogate pair
// combines to at most 0x10FFFF, so the lead of the four-byte form holds at most three bits.
void push_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// -1 marks a byte that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal text (no sign) whose value overflows or underflows a double:
// true when it is too large.
bool too_large(std::string_view text) {
    // Adds the decimal exponent of the first significant digit to the written exponent. For
    // "123e5" the magnitude is 2 and the exponent 5, so 7 > 0 means overflow. For "0.001e-400" the
    // first nonzero fraction digit is at index 2, giving -3 - 400, so the value underflows.
    auto e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp = text.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
        // Digits were already checked by skip_number; clamping at 2^40 keeps a long run of
        // exponent digits from overflowing long long, while staying far beyond any double range.
        for (char c : exp) exponent = std::min(exponent * 10 + (c - '0'), 1LL << 40);
        if (neg) exponent = -exponent;
    }
    auto dot = mantissa.find('.');
    std::string_view int_part = mantissa.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    long long magnitude = 0;
    if (auto k = int_part.find_first_not_of('0'); k != std::string_view::npos) {
        magnitude = static_cast<long long>(int_part.size() - k - 1);
    } else if (auto f = frac.find_first_not_of('0'); f != std::string_view::npos) {
        magnitude = -static_cast<long long>(f + 1);
    }
    return magnitude + exponent > 0;
}

}  // namespace

// Leaves the cursor on the returned byte without consuming it; eat() does that afterwards.
std::optional<char> TextReader::peek_after_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return std::nullopt;
    return text_[pos_];
}

// Lines count from 1, columns are bytes from the line start. For "ab\ncd" at index 4: the last
// newline is at 2, so line_start is 3, one newline lies before it, and the result is {2, 1}.
TextPosition TextReader::position_of(std::size_t index) const {
    std::string_view before = text_.substr(0, index);
    auto nl = before.rfind('\n');
    std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    auto lines = static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    return {lines + 1, index - line_start};
}

JsonError TextReader::error(std::string_view message) const { return {std::string(message), position_of(pos_)}; }

// Points one byte past the cursor, clamped to the text end, so a fault on the byte under the
// cursor is reported after it.
JsonError TextReader::peek_error(std::string_view message) const {
    return {std::string(message), position_of(std::min(text_.size(), pos_ + 1))};
}

// Keeps a position set deeper down and only fills in one that is missing.
JsonError TextReader::fix(JsonError error) const {
    if (!error.position) error.position = position_of(pos_);
    return error;
}

Status TextReader::fix(Status status) const {
    if (status) return status;
    return fail(fix(std::move(status).error()));
}

// Each byte is consumed before it is compared, so on a mismatch the cursor is already past the
// wrong byte.
Status TextReader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ == text_.size()) return fail(error(syntax::eof_value));
        if (text_[pos_++] != expected) return fail(error(syntax::expected_ident));
    }
    return {};
}

// A short tail moves the cursor to the end, so the end-of-string error points there.
Result<std::uint16_t, JsonError> TextReader::hex4() {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail(error(syntax::eof_string));
    }
    int v = 0;
    bool ok = true;
    // All four bytes are read before the result is judged, so the cursor always moves by 4 and an
    // invalid escape is reported after the whole group.
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(text_[pos_ + k]);
        if (h < 0) ok = false;
        v = v * 16 + (h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) return fail(error(syntax::invalid_escape));
    return static_cast<std::uint16_t>(v);
}

// Called with the cursor just after a backslash; the decoded bytes are appended to scratch_.
Status TextReader::escape() {
    if (pos_ == text_.size()) return fail(error(syntax::eof_string));
    switch (text_[pos_++]) {
        case '"': scratch_.push_back('"'); return {};
        case '\\': scratch_.push_back('\\'); return {};
        case '/': scratch_.push_back('/'); return {};
        case 'b': scratch_.push_back('\b'); return {};
        case 'f': scratch_.push_back('\f'); return {};
        case 'n': scratch_.push_back('\n'); return {};
        case 'r': scratch_.push_back('\r'); return {};
        case 't': scratch_.push_back('\t'); return {};
        case 'u': break;
        default: return fail(error(syntax::invalid_escape));
    }
    auto n = hex4();
    if (!n) return fail(std::move(n).error());
    // A low surrogate without a high surrogate before it is rejected.
    if (*n >= 0xdc00 && *n <= 0xdfff) return fail(error(syntax::lone_surrogate));
    if (*n < 0xd800 || *n > 0xdbff) {
        push_utf8(*n, scratch_);
        return {};
    }
    for (char expected : {'\\', 'u'}) {
        if (pos_ == text_.size()) return fail(error(syntax::eof_string));
        if (text_[pos_++] != expected) return fail(error(syntax::unexpected_end_of_hex_escape));
    }
    auto n2 = hex4();
    if (!n2) return fail(std::move(n2).error());
    if (*n2 < 0xdc00 || *n2 > 0xdfff) return fail(error(syntax::lone_surrogate));
    push_utf8(((static_cast<std::uint32_t>(*n - 0xd800) << 10) | (*n2 - 0xdc00)) + 0x10000, scratch_);
    return {};
}

// Called with the cursor after the opening quote. Plain runs are skipped via the string_stop
// table. With no escape, the result is a view into text_ with nothing copied. From the first
// backslash on, every plain run and decoded escape is appended to scratch_.
Result<std::string_view, JsonError> TextReader::string() {
    std::size_t start = pos_;
    bool escaped = false;
    unsigned char high = 0;  // any byte >= 0x80 seen: the text needs the UTF-8 check
    for (;;) {
        while (pos_ < text_.size()) {
            auto b = static_cast<unsigned char>(text_[pos_]);
            if (string_stop[b]) break;
            high |= b;
            ++pos_;
        }
        if (pos_ == text_.size()) return fail(error(syntax::eof_string));
        char c = text_[pos_];
        if (c == '"') {
            std::string_view result;
            if (escaped) {
                scratch_.append(text_.data() + start, pos_ - start);
                result = scratch_;
            } else {
                result = text_.substr(start, pos_ - start);
            }
            ++pos_;
            // Only strings with a byte of 0x80 or above, or with decoded escapes, are checked;
            // pure ASCII text needs no UTF-8 check.
            if ((high & 0x80 || escaped) && !valid_utf8(result)) return fail(error(syntax::invalid_code_point));
            return result;
        }
        if (c == '\\') {
            // scratch_ is cleared only at the first escape of a string, so runs already appended
            // for this string survive; the bytes of any earlier string are dropped here.
            if (!escaped) scratch_.clear();
            escaped = true;
            scratch_.append(text_.data() + start, pos_ - start);
            ++pos_;
            if (auto st = escape(); !st) return fail(std::move(st).error());
            start = pos_;
            continue;
        }
        // The control byte is consumed first, so the error points just after it.
        ++pos_;
        return fail(error(syntax::control_character));
    }
}

Status TextReader::skip_string() {
    auto s = string();
    if (!s) return fail(std::move(s).error());
    return {};
}

// Checks the JSON number grammar without a sign and leaves the cursor after the last digit. Any
// bad byte ends it with an error.
Status TextReader::skip_number() {
    auto next = [&]() -> std::optional<char> {
        if (pos_ == text_.size()) return std::nullopt;
        return text_[pos_++];
    };
    auto peek_digit = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
    auto c = next();
    if (!c) return fail(error(syntax::eof_value));
    // A lone "0" is fine, but "01" is rejected: no digit may follow a leading zero.
    if (*c == '0') {
        if (peek_digit()) return fail(peek_error(syntax::invalid_number));
    } else if (*c >= '1' && *c <= '9') {
        while (peek_digit()) ++pos_;
    } else {
        return fail(error(syntax::invalid_number));
    }
    // A dot must be followed by a digit. "1.x" fails as an invalid number, while "1." at the end
    // of the text fails as end of input.
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!peek_digit())
            return fail(peek_error(pos_ < text_.size() ? syntax::invalid_number : syntax::eof_value));
        while (peek_digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        // After an optional sign the exponent needs a digit: "1e" at the end is an end-of-input
        // error, and "1e+x" is an invalid number.
        auto d = next();
        if (!d) return fail(error(syntax::eof_value));
        if (!is_digit(*d)) return fail(error(syntax::invalid_number));
        while (peek_digit()) ++pos_;
    }
    return {};
}

// Text with no '.', 'e' or 'E' that fits in 64 bits stays an integer. Anything else, including
// integers too large for uint64, is parsed as a double.
Result<Number, JsonError> TextReader::number(bool positive) {
    const std::size_t start = pos_;
    if (auto st = skip_number(); !st) return fail(std::move(st).error());
    std::string_view text = text_.substr(start, pos_ - start);
    Number n;
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
        if (ec == std::errc{}) {
            if (positive) {
                n.kind = Number::Kind::Unsigned;
                n.u = u;
                return n;
            }
            // Negates in unsigned arithmetic. For u = 5 the cast gives -5, and u = 2^63 gives
            // INT64_MIN, which is still negative. For u = 0, or u above 2^63, the result is not
            // negative, so "-0" becomes -0.0 and "-9223372036854775809" becomes a double.
            auto neg = static_cast<std::int64_t>(0 - u);
            if (neg < 0) {
                n.kind = Number::Kind::Signed;
                n.i = neg;
            } else {  // -0 and below the signed range
                n.kind = Number::Kind::Float;
                n.f = -static_cast<double>(u);
            }
            return n;
        }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // std::from_chars leaves d untouched when out of range, so too_large decides between overflow,
    // which is then reported as out of range, and underflow, which becomes zero with the sign
    // applied below.
    if (ec == std::errc::result_out_of_range) d = too_large(text) ? HUGE_VAL : 0.0;
    if (std::isinf(d)) return fail(error(syntax::number_out_of_range));
    n.kind = Number::Kind::Float;
    n.f = positive ? d : -d;
    return n;
}

// depth_left_ starts at max_depth (128) and this fails once it reaches 1, so at most 127
// containers can be open at once. It is called before the bracket is eaten, so the error points
// just after the bracket.
Status TextReader::enter() {
    if (depth_left_ == 1) return fail(peek_error(syntax::recursion_limit));
    --depth_left_;
    return {};
}

// Expects the cursor on ']' after next_element returned false. A comma followed by ']' is reported
// as a trailing comma; anything else is reported as trailing characters.
Status TextReader::end_array() {
    auto c = peek_after_ws();
    if (!c) return fail(peek_error(syntax::eof_list));
    if (*c == ']') {
        eat();
        return {};
    }
    if (*c == ',') {
        eat();
        auto d = peek_after_ws();
        return fail(peek_error(d == ']' ? syntax::trailing_comma : syntax::trailing_characters));
    }
    return fail(peek_error(syntax::trailing_characters));
}

Status TextReader::end_object() {
    auto c = peek_after_ws();
    if (!c) return fail(peek_error(syntax::eof_object));
    if (*c == '}') {
        eat();
        return {};
    }
    return fail(peek_error(*c == ',' ? syntax::trailing_comma : syntax::trailing_characters));
}

// For the first element no comma is consumed; after that a comma is required before each element,
// or `close` ends the list. A close straight after a comma is a trailing comma. Returning true
// leaves the cursor on the first byte of the next element or key.
Result<bool, JsonError> TextReader::advance(bool& first, char close, std::string_view eof,
                                           std::string_view comma_or_end) {
    auto c = peek_after_ws();
    if (!c) return fail(peek_error(eof));
    if (*c == close) return false;
    if (*c == ',' && !first) {
        eat();
        c = peek_after_ws();
    } else if (first) {
        first = false;
    } else {
        return fail(peek_error(comma_or_end));
    }
    if (!c) return fail(peek_error(syntax::eof_value));
    if (*c == close) return fail(peek_error(syntax::trailing_comma));
    return true;
}

Result<bool, JsonError> TextReader::next_element(bool& first) {
    return advance(first, ']', syntax::eof_list, syntax::expected_list_comma_or_end);
}

Result<std::optional<std::string_view>, JsonError> TextReader::next_key(bool& first) {
    auto more = advance(first, '}', syntax::eof_object, syntax::expected_object_comma_or_end);
    if (!more) return fail(std::move(more).error());
    if (!*more) return std::optional<std::string_view>{};
    // Since advance returned true, a byte stands at pos_, so this index is within the text.
    if (text_[pos_] != '"') return fail(peek_error(syntax::key_must_be_string));
    eat();
    auto key = string();
    if (!key) return fail(std::move(key).error());
    return std::optional<std::string_view>(*key);
}

Status TextReader::colon() {
    auto c = peek_after_ws();
    if (!c) return fail(peek_error(syntax::eof_object));
    if (*c != ':') return fail(peek_error(syntax::expected_colon));
    eat();
    return {};
}

// Dispatches like parse_value but builds nothing; nesting still goes through enter and leave, so
// deep input hits the same limit.
Status TextReader::skip_value() {
    auto c = peek_after_ws();
    if (!c) return fail(peek_error(syntax::eof_value));
    switch (*c) {
        case 'n': eat(); return ident("ull");
        case 't': eat(); return ident("rue");
        case 'f': eat(); return ident("alse");
        case '-': eat(); return skip_number();
        case '"': eat(); return skip_string();
        case '[': {
            // A nesting-limit failure already has its position and is returned as it is.
            if (auto st = enter(); !st) return st;
            eat();
            bool first = true;
            Status st;
            for (;;) {
                auto more = next_element(first);
                if (!more) return fail(std::move(more).error());
                if (!*more) break;
                if (st = skip_value(); !st) return st;
            }
            leave();
            return end_array();
        }
        case '{': {
            if (auto st = enter(); !st) return st;
            eat();
            bool first = true;
            for (;;) {
                auto key = next_key(first);
                if (!key) return fail(std::move(key).error());
                if (!*key) break;
                if (auto st = colon(); !st) return st;
                if (auto st = skip_value(); !st) return st;
            }
            leave();
            return end_object();
        }
        default:
            if (is_digit(*c)) return skip_number();
            return fail(peek_error(syntax::expected_value));
    }
}

Result<Value, JsonError> TextReader::parse_value() {
    auto c = peek_after_ws();
    if (!c) return fail(peek_error(syntax::eof_value));
    // Keeps the kind number() chose: unsigned for non-negative integers, signed for negative ones
    // in range, double otherwise.
    auto of_number = [](const Number& n) {
        switch (n.kind) {
            case Number::Kind::Unsigned: return Value(n.u);
            case Number::Kind::Signed: return Value(n.i);
            case Number::Kind::Float: break;
        }
        return Value(n.f);
    };
    switch (*c) {
        case 'n': {
            eat();
            if (auto st = ident("ull"); !st) return fail(std::move(st).error());
            return Value();
        }
        case 't':
        case 'f': {
            eat();
            if (auto st = ident(*c == 't' ? "rue" : "alse"); !st) return fail(std::move(st).error());
            return Value(*c == 't');
        }
        case '-': {
            eat();
            auto n = number(false);
            if (!n) return fail(std::move(n).error());
            return of_number(*n);
        }
        case '"': {
            eat();
            auto s = string();
            if (!s) return fail(std::move(s).error());
            return Value(std::string(*s));
        }
        case '[': {
            if (auto st = enter(); !st) return fail(std::move(st).error());
            eat();
            Array items;
            // A small reserve avoids the first few reallocations for typical short arrays.
            items.reserve(8);
            bool first = true;
            for (;;) {
                auto more = next_element(first);
                if (!more) return fail(std::move(more).error());
                if (!*more) break;
                auto v = parse_value();
                if (!v) return v;
                items.push_back(std::move(*v));
            }
            leave();
            if (auto st = end_array(); !st) return fail(std::move(st).error());
            return Value(std::move(items));
        }
        case '{': {
            if (auto st = enter(); !st) return fail(std::move(st).error());
            eat();
            Object members;
            members.reserve(8);
            bool first = true;
            for (;;) {
                auto key = next_key(first);
                if (!key) return fail(std::move(key).error());
                if (!*key) break;
                // The key is copied before colon and parse_value because it may be a view into
                // scratch_, which the next string read overwrites.
                std::string name(**key);
                if (auto st = colon(); !st) return fail(std::move(st).error());
                auto v = parse_value();
                if (!v) return v;
                // Members are appended in text order, and a repeated key becomes a second entry.
                members.emplace_back(std::move(name), std::move(*v));
            }
            leave();
            if (auto st = end_object(); !st) return fail(std::move(st).error());
            return Value(std::move(members));
        }
        default:
            if (is_digit(*c)) {
                auto n = number(true);
                if (!n) return fail(std::move(n).error());
                return of_number(*n);
            }
            return fail(peek_error(syntax::expected_value));
    }
}

// A scalar is read in full to describe it, and if it is malformed its own read error is returned
// instead. '[' and '{' are only named, and the cursor does not move.
JsonError TextReader::invalid_type(std::string_view expected) {
    // At the end of the text, '\0' falls to the default case and, not being a digit, gives an
    // expected-value error.
    char c = pos_ < text_.size() ? text_[pos_] : '\0';
    std::string found;
    switch (c) {
        case 'n':
            eat();
            if (auto st = ident("ull"); !st) return std::move(st).error();
            found = "null";
            break;
        case 't':
        case 'f':
            eat();
            if (auto st = ident(c == 't' ? "rue" : "alse"); !st) return std::move(st).error();
            found = unexpected_bool(c == 't');
            break;
        case '"': {
            eat();
            auto s = string();
            if (!s) return std::move(s).error();
            found = unexpected_string(*s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            bool positive = c != '-';
            if (!positive) eat();
            else if (!is_digit(c)) return peek_error(syntax::expected_value);
            auto n = number(positive);
            if (!n) return std::move(n).error();
            switch (n->kind) {
                case Number::Kind::Unsigned: found = unexpected_integer(n->u); break;
                case Number::Kind::Signed: found = unexpected_integer(n->i); break;
                case Number::Kind::Float: found = unexpected_float(n->f); break;
            }
        }
    }
    // Positioned at the cursor, which for a scalar is just after the value that was read.
    return error(json::invalid_type(found, expected));
}

Status TextReader::end() {
    // Fails if any byte other than white space remains after the top-level value.
    if (peek_after_ws()) return fail(peek_error(syntax::trailing_characters));
    return {};
}

}  // namespace tiffelo::json
