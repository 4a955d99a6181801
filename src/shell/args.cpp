/*
 * Reads typed values out of a page call's JSON argument object. Each reader looks the key up and
 * checks its JSON type before converting it. The required readers go through find, which reports
 * an absent key as Kind::Missing. A present value of another type becomes Kind::WrongType,
 * carrying the phrase for the type that was expected. ArgError::text turns either failure into the
 * message the page receives.
 */
#include "shell/args.hpp"

namespace tiffelo::shell {
namespace {

ArgError error(ArgError::Kind kind, const Invoke& call, std::string_view key, std::string_view expected) {
    return ArgError{kind, call.command, std::string(key), expected};
}

// The value under the key, or the failure naming what was expected.
tiffelo::Result<const boost::json::value*, ArgError> find(const Invoke& call, std::string_view key,
                                                          std::string_view expected) {
    const auto* v = call.args.if_contains(key);
    if (!v) return fail(error(ArgError::Kind::Missing, call, key, expected));
    return v;
}

}  // namespace

std::string ArgError::text() const {
    std::string out = "invalid args `" + key + "` for command `" + command + "`: ";
    // A missing key gets a sentence of its own that names the command and the key again. Any other
    // kind ends with the expected-type phrase: key `x` of command `open` holding 3 where a string
    // was wanted gives "invalid args `x` for command `open`: expected a string".
    if (kind == Kind::Missing) return out + "command " + command + " missing required key " + key;
    return out + "expected " + std::string(expected);
}

ArgResult<std::string> arg_string(const Invoke& call, std::string_view key) {
    auto v = find(call, key, "a string");
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_string()) return fail(error(ArgError::Kind::WrongType, call, key, "a string"));
    return std::string((*v)->as_string());
}

ArgResult<bool> arg_bool(const Invoke& call, std::string_view key) {
    auto v = find(call, key, "a boolean");
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_bool()) return fail(error(ArgError::Kind::WrongType, call, key, "a boolean"));
    return (*v)->as_bool();
}

ArgResult<double> arg_number(const Invoke& call, std::string_view key) {
    auto v = find(call, key, "a number");
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_number()) return fail(error(ArgError::Kind::WrongType, call, key, "a number"));
    // is_number accepts signed, unsigned and floating JSON numbers alike, so an integer argument
    // such as 3 reads as 3.0.
    return (*v)->to_number<double>();
}

ArgResult<std::optional<std::string>> arg_optional_string(const Invoke& call, std::string_view key) {
    const auto* v = call.args.if_contains(key);
    // Unlike the required readers, an absent key and an explicit null both give an empty optional;
    // only a value of another type fails.
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return fail(error(ArgError::Kind::WrongType, call, key, "a string or null"));
    return std::optional<std::string>(std::string(v->as_string()));
}

}  // namespace tiffelo::shell
