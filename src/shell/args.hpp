#pragma once
// Readers of a page call's arguments. A missing key or a value of the wrong
// JSON type fails with the shell's text, which names the command and the key.

#include "shell/shell.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::shell {

struct ArgError {
    enum class Kind { Missing, WrongType };
    Kind kind = Kind::Missing;
    std::string command;
    std::string key;
    std::string_view expected;  // "a string", "a boolean", "a number"

    // invalid args `key` for command `command`: ...
    std::string text() const;
};

template <class T>
using ArgResult = tiffelo::Result<T, ArgError>;

ArgResult<std::string> arg_string(const Invoke& call, std::string_view key);
ArgResult<bool> arg_bool(const Invoke& call, std::string_view key);
ArgResult<double> arg_number(const Invoke& call, std::string_view key);
// Absent or null: none.
ArgResult<std::optional<std::string>> arg_optional_string(const Invoke& call, std::string_view key);

}  // namespace tiffelo::shell
