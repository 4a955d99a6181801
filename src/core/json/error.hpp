#pragma once
// The error of a JSON read: the text, and where in the text the reader stopped
// when the read worked on text (buffered reads carry no position).

#include <cstddef>
#include <optional>
#include <string>

namespace tiffelo {

struct TextPosition {
    std::size_t line = 0;    // from 1
    std::size_t column = 0;  // bytes read on that line
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct JsonError {
    std::string message;
    std::optional<TextPosition> position;

    // The message, with " at line L column C" behind it when there is a position.
    std::string text() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace tiffelo
