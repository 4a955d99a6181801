#pragma once
// A JSON value taken in whole (the buffered form): numbers keep the kind in
// which the text wrote them, objects keep their entries in text order,
// repeated keys included.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tiffelo::json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

struct Null {
    friend bool operator==(Null, Null) = default;
};

struct Value {
    // integer >= 0, negative integer, anything else numeric (fraction,
    // exponent, -0, beyond 64 bits)
    std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

    Value() = default;
    template <class T>
    explicit Value(T v) : data(std::move(v)) {}

    bool operator==(const Value&) const = default;
};

}  // namespace tiffelo::json
