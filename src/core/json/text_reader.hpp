#pragma once
// The JSON reader over text. Written by hand rather than on Boost.JSON's
// parser: the error texts, their line/column positions, the order in which
// faults are met while a record is read and the kind each number keeps
// (-0 and out-of-range integers as floating point) must all be exact.

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::json {

using Status = Result<void, JsonError>;

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view bytes);

// A number as the text wrote it.
struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class TextReader {
public:
    static constexpr int max_depth = 128;

    explicit TextReader(std::string_view text) : text_(text) {}

    // Skips white space; the next byte, or none at the end of the text.
    std::optional<char> peek_after_ws();
    void eat() { ++pos_; }

    // Errors positioned at the read position, or at the byte after it.
    JsonError error(std::string_view message) const;
    JsonError peek_error(std::string_view message) const;
    // Gives a position to an error that has none yet.
    JsonError fix(JsonError error) const;
    Status fix(Status status) const;

    // The rest of `null`, `true` or `false` after its first byte.
    Status ident(std::string_view rest);
    // A string after its opening quote: the unescaped text, valid until the
    // next read.
    Result<std::string_view, JsonError> string();
    // An integer or decimal; for a negative one the '-' is already eaten.
    Result<Number, JsonError> number(bool positive);

    // Entering '[' or '{' (before eating it) and leaving it again.
    Status enter();
    void leave() { ++depth_left_; }
    // After the elements of an array or the entries of an object.
    Status end_array();
    Status end_object();

    // Moves to the next element of an array: false at its end.
    Result<bool, JsonError> next_element(bool& first);
    // Reads the next key of an object: none at its end.
    Result<std::optional<std::string_view>, JsonError> next_key(bool& first);
    Status colon();

    // Reads one value of any kind and drops it.
    Status skip_value();
    // Reads one value of any kind in whole.
    Result<Value, JsonError> parse_value();

    // The "invalid type" failure for the value that stands next: a scalar is
    // read to describe it, an array or object only named.
    JsonError invalid_type(std::string_view expected);

    // Only white space may follow.
    Status end();

private:
    TextPosition position_of(std::size_t index) const;
    // Past the comma before the next element or entry: false at `close`.
    Result<bool, JsonError> advance(bool& first, char close, std::string_view eof, std::string_view comma_or_end);
    Status string_tail(std::size_t start);
    Status escape();
    Result<std::uint16_t, JsonError> hex4();
    Result<double, JsonError> float_tail(std::size_t start, bool positive);
    Status skip_number();
    Status skip_string();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_left_ = max_depth;
    std::string scratch_;
};

}  // namespace tiffelo::json
