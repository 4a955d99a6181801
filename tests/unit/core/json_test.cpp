/*
 * Tests the JSON layer: the writers for strings, floats, integers and literals, the TextReader's
 * parsing and its error texts with line and column, the texts used in error messages, and the
 * codec that reads and writes described structs. The codec follows the attributes each record_meta
 * specialization gives. The parse helper reads one value, requires the end of input and shows
 * strings raw and other values through unexpected_value. codec reads text into T and writes it
 * back, so one string shows both the decoding and any defaults filled in.
 */
#include "core/json/codec.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/texts.hpp"
#include "core/json/write.hpp"

#include <boost/describe/class.hpp>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace tiffelo::json {
namespace {

std::string string_of(std::string_view text) {
    std::string out;
    write_string(text, out);
    return out;
}

std::string f32_of(float v) {
    std::string out;
    write_f32(v, out);
    return out;
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonRequires) {
    EXPECT_EQ(string_of("plain"), R"("plain")");
    EXPECT_EQ(string_of("a\"b\\c/d"), R"("a\"b\\c/d")");
    EXPECT_EQ(string_of("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    EXPECT_EQ(string_of(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
    EXPECT_EQ(string_of("caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x98\x80\"");
}

TEST(JsonWrite, Float32InShortestForm) {
    struct Case {
        float value;
        const char* text;
    };
    // The shortest digits that read back as the same float are used. Integral values keep a ".0",
    // and exponent form has no '+' or leading zeros, as in 1e13 and 1.5e-7.
    for (auto [value, text] : {Case{0.8f, "0.8"}, Case{1.0f, "1.0"}, Case{0.0f, "0.0"}, Case{-0.0f, "-0.0"},
                               Case{-2.0f, "-2.0"}, Case{0.1f, "0.1"}, Case{0.33333334f, "0.33333334"},
                               Case{1e-7f, "1e-7"}, Case{1.5e-7f, "1.5e-7"}, Case{0.000123f, "0.000123"},
                               Case{1e13f, "1e13"}, Case{1234567.0f, "1234567.0"}, Case{FLT_MAX, "3.4028235e38"},
                               Case{16777216.0f, "16777216.0"}}) {
        EXPECT_EQ(f32_of(value), text) << text;
    }
    // Infinity and NaN have no JSON form and come out as null.
    EXPECT_EQ(f32_of(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(f32_of(std::nanf("")), "null");
}

TEST(JsonWrite, Float64AsErrorTextsShowIt) {
    // Doubles in error texts follow the same style: 1234000000000000.0 stays plain while 1.234e16
    // switches to an exponent. 2^64 needs 17 significant digits, and the smallest subnormal prints
    // as 5e-324.
    EXPECT_EQ(describe_f64(2.0), "2.0");
    EXPECT_EQ(describe_f64(2.5), "2.5");
    EXPECT_EQ(describe_f64(-0.0), "-0.0");
    EXPECT_EQ(describe_f64(0.00001), "0.00001");
    EXPECT_EQ(describe_f64(1e-6), "1e-6");
    EXPECT_EQ(describe_f64(1234000000000000.0), "1234000000000000.0");
    EXPECT_EQ(describe_f64(1.234e16), "1.234e16");
    EXPECT_EQ(describe_f64(18446744073709551616.0), "1.8446744073709552e19");
    EXPECT_EQ(describe_f64(5e-324), "5e-324");
}

TEST(JsonWrite, IntegersAndLiterals) {
    std::string out;
    // The most negative int64 is written in full, with no overflow on negation.
    write_int(std::numeric_limits<std::int64_t>::min(), out);
    out += ' ';
    write_uint(4294967295u, out);
    out += ' ';
    write_bool(true, out);
    out += ' ';
    write_null(out);
    EXPECT_EQ(out, "-9223372036854775808 4294967295 true null");
}

// Whole-text values, or the error text with its position.
std::string parse(std::string_view text) {
    TextReader r(text);
    auto v = r.parse_value();
    if (!v) return "err " + v.error().text();
    // end() checks that only white space follows the value; otherwise it reports trailing
    // characters.
    if (auto st = r.end(); !st) return "err " + st.error().text();
    if (auto* s = std::get_if<std::string>(&v->data)) return "string " + *s;
    return "ok " + unexpected_value(*v);
}

// Integers cover the full uint64 range and go down to the int64 minimum. "-0", a fraction or an
// exponent makes a floating value. Underflow reads as 0.0, but overflow is an error. Error columns
// point at the last byte read: for "1e400" that is column 5, and for "01" it is the second digit.
TEST(JsonRead, NumberKinds) {
    EXPECT_EQ(parse("0"), "ok integer `0`");
    EXPECT_EQ(parse("18446744073709551615"), "ok integer `18446744073709551615`");
    EXPECT_EQ(parse("-9223372036854775808"), "ok integer `-9223372036854775808`");
    EXPECT_EQ(parse("-0"), "ok floating point `-0.0`");
    EXPECT_EQ(parse("1.0"), "ok floating point `1.0`");
    EXPECT_EQ(parse("1E2"), "ok floating point `100.0`");
    EXPECT_EQ(parse("-1e-2"), "ok floating point `-0.01`");
    EXPECT_EQ(parse("1e-400"), "ok floating point `0.0`");
    EXPECT_EQ(parse("1e400"), "err number out of range at line 1 column 5");
    EXPECT_EQ(parse("01"), "err invalid number at line 1 column 2");
    EXPECT_EQ(parse("1."), "err EOF while parsing a value at line 1 column 2");
    EXPECT_EQ(parse("1.e3"), "err invalid number at line 1 column 3");
    EXPECT_EQ(parse("1e+"), "err EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(parse("-x"), "err invalid number at line 1 column 2");
    EXPECT_EQ(parse("+1"), "err expected value at line 1 column 1");
}

TEST(JsonRead, Strings) {
    // A surrogate-pair escape becomes one four-byte UTF-8 character, and "\/" becomes '/'.
    EXPECT_EQ(parse(R"("a\u00e9\ud83d\ude00\/")"), "string a\xC3\xA9\xF0\x9F\x98\x80/");
    EXPECT_EQ(parse(R"("\ude00")"), "err lone leading surrogate in hex escape at line 1 column 7");
    EXPECT_EQ(parse(R"("\ud83dx")"), "err unexpected end of hex escape at line 1 column 8");
    EXPECT_EQ(parse(R"("\ud83d\u0041")"), "err lone leading surrogate in hex escape at line 1 column 13");
    EXPECT_EQ(parse(R"("\x")"), "err invalid escape at line 1 column 3");
    EXPECT_EQ(parse(R"("\u12g4")"), "err invalid escape at line 1 column 7");
    // A raw tab inside a string is rejected, and so are invalid UTF-8 bytes and an encoded
    // surrogate; columns count bytes, not characters.
    EXPECT_EQ(parse("\"a\tb\""), "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
    EXPECT_EQ(parse("\"\xC3\x28\""), "err invalid unicode code point at line 1 column 4");
    EXPECT_EQ(parse("\"\xED\xA0\x80\""), "err invalid unicode code point at line 1 column 5");
    EXPECT_EQ(parse("\"abc"), "err EOF while parsing a string at line 1 column 4");
}

TEST(JsonRead, PositionsCountLinesAndBytes) {
    EXPECT_EQ(parse("[1,\n 2,\n  x]"), "err expected value at line 3 column 3");
    EXPECT_EQ(parse("[1,\n]"), "err trailing comma at line 2 column 1");
    EXPECT_EQ(parse("{\"a\":1,}"), "err trailing comma at line 1 column 8");
    // é is two bytes, so the '1' that should have been ':' sits at column 7.
    EXPECT_EQ(parse("{\"\xC3\xA9\" 1}"), "err expected `:` at line 1 column 7");
    EXPECT_EQ(parse("{1:2}"), "err key must be a string at line 1 column 2");
    EXPECT_EQ(parse("[1 2]"), "err expected `,` or `]` at line 1 column 4");
    EXPECT_EQ(parse("[1"), "err EOF while parsing a list at line 1 column 2");
    EXPECT_EQ(parse("{\"a\":1"), "err EOF while parsing an object at line 1 column 6");
    EXPECT_EQ(parse("nul"), "err EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(parse("nulx"), "err expected ident at line 1 column 4");
    EXPECT_EQ(parse("  \n"), "err EOF while parsing a value at line 2 column 0");
    EXPECT_EQ(parse("1 2"), "err trailing characters at line 1 column 3");
}

TEST(JsonRead, NestingLimitOf128) {
    // 127 nested arrays parse, but the 128th '[' is refused. Even a much deeper input stops at
    // column 128 instead of recursing further.
    EXPECT_EQ(parse(std::string(127, '[') + std::string(127, ']')), "ok sequence");
    EXPECT_EQ(parse(std::string(128, '[') + std::string(128, ']')), "err recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse(std::string(100000, '[')), "err recursion limit exceeded at line 1 column 128");
}

TEST(JsonTexts, FoundStringsAreShownEscaped) {
    EXPECT_EQ(unexpected_string("a\"b\\c'"), R"(string "a\"b\\c'")");
    EXPECT_EQ(unexpected_string(std::string("\t\r\n\0\x1b\x7f", 6)), R"(string "\t\r\n\0\u{1b}\u{7f}")");
    EXPECT_EQ(unexpected_string("caf\xC3\xA9\xC2\xA0\xE2\x80\x8B"), "string \"caf\xC3\xA9\\u{a0}\\u{200b}\"");
}

TEST(JsonTexts, VariantLists) {
    std::string_view one[] = {"a"};
    std::string_view two[] = {"a", "b"};
    // One choice is shown alone, two are joined with "or", and an empty list gives its own
    // wording.
    EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
    EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

}  // namespace

// The codec's record attributes, on records of the test's own.
namespace codec_test {
// A plain record: a must be present, while a missing optional b is written back as null.
struct Plain {
    std::string a;
    std::optional<std::string> b;
    bool c = false;
};
BOOST_DESCRIBE_STRUCT(Plain, (), (a, b, c))
struct Defaults {
    std::string a = "x";
    float v = 0.5f;
};
BOOST_DESCRIBE_STRUCT(Defaults, (), (a, v))
struct Tail {
    std::string a;
    bool flag = false;
};
BOOST_DESCRIBE_STRUCT(Tail, (), (a, flag))
}  // namespace codec_test

template <>
struct record_meta<codec_test::Plain> {
    // expecting is the name used in invalid-length errors.
    static constexpr std::string_view expecting = "struct Plain";
};
template <>
struct record_meta<codec_test::Defaults> {
    static constexpr std::string_view expecting = "struct Defaults";
    static constexpr bool fills_defaults = true;
};
template <>
struct record_meta<codec_test::Tail> {
    static constexpr std::string_view expecting = "struct Tail";
    static constexpr std::string_view skippable = "flag";
};

namespace {

template <class T>
std::string codec(std::string_view text) {
    auto r = read_text<T>(text);
    if (!r) return "err " + r.error().text();
    std::string out = "ok ";
    write(*r, out);
    return out;
}

TEST(JsonCodec, RecordsFollowTheirAttributes) {
    EXPECT_EQ(codec<codec_test::Plain>(R"({"c":true,"a":"x"})"), R"(ok {"a":"x","b":null,"c":true})");
    EXPECT_EQ(codec<codec_test::Plain>(R"({"b":"y"})"), "err missing field `a` at line 1 column 9");
    // An array must give every field of a plain record, so two elements for three fields fail.
    EXPECT_EQ(codec<codec_test::Plain>(R"(["x",null])"), "err invalid length 2, expected struct Plain with 3 elements at line 1 column 10");
    EXPECT_EQ(codec<codec_test::Defaults>("{}"), R"(ok {"a":"x","v":0.5})");
    EXPECT_EQ(codec<codec_test::Defaults>(R"(["y"])"), R"(ok {"a":"y","v":0.5})");
    // An integer is accepted for the float field and written back as 3.0.
    EXPECT_EQ(codec<codec_test::Defaults>(R"({"v":3})"), R"(ok {"a":"x","v":3.0})");
    EXPECT_EQ(codec<codec_test::Tail>(R"({"a":"x"})"), R"(ok {"a":"x","flag":false})");
    EXPECT_EQ(codec<codec_test::Tail>(R"(["x"])"), R"(ok {"a":"x","flag":false})");
    // Even with a skippable field, an empty array lacks a and is refused.
    EXPECT_EQ(codec<codec_test::Tail>(R"([])"), "err invalid length 0, expected struct Tail with 2 elements at line 1 column 2");
    // A missing-field error is reported at the end of the object.
    EXPECT_EQ(codec<codec_test::Tail>(R"({"flag":true})"), "err missing field `a` at line 1 column 13");
}

}  // namespace
}  // namespace tiffelo::json
