#pragma once
// One codec for every record declared with BOOST_DESCRIBE_STRUCT: the reading
// rules (object and array forms, exact keys, unknown keys skipped, repeated
// and missing fields, value kinds and ranges) and the compact writer.
//
// A record names itself for the error texts through `record_meta<T>`:
//   static constexpr std::string_view expecting = "struct OrgInfo";
// and may add
//   static constexpr bool fills_defaults = true;         // missing fields keep their defaults
//   static constexpr std::string_view skippable = "x";   // this field may be missing from
//                                                       // either form (it keeps its default);
//                                                       // optional and none, it is left out
//                                                       // of the JSON

#include "core/json/sources.hpp"
#include "core/json/texts.hpp"
#include "core/json/write.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::json {

template <class T>
struct record_meta;

template <class T>
concept Record = requires { record_meta<T>::expecting; };

namespace detail {

template <class T>
using members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
constexpr bool fills_defaults() {
    if constexpr (requires { record_meta<T>::fills_defaults; }) return record_meta<T>::fills_defaults;
    else return false;
}

template <class T>
constexpr std::string_view skippable() {
    if constexpr (requires { record_meta<T>::skippable; }) return record_meta<T>::skippable;
    else return {};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

inline JsonError plain(std::string message) { return {std::move(message), std::nullopt}; }

// The visitor half of integer reading: kind and range of the number read.
template <class Int>
Status narrow(const Number& n, Int& out, std::string_view name) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                return fail(plain(invalid_value(unexpected_integer(n.u), name)));
            out = static_cast<Int>(n.u);
            return {};
        case Number::Kind::Signed:
            if (n.i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
                return fail(plain(invalid_value(unexpected_integer(n.i), name)));
            out = static_cast<Int>(n.i);
            return {};
        case Number::Kind::Float:
            break;
    }
    return fail(plain(invalid_type(unexpected_float(n.f), name)));
}

// Any number, to the nearest 32-bit float; beyond the float range it stays
// at the largest finite value rather than becoming infinite.
inline float to_f32(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return static_cast<float>(n.u);
        case Number::Kind::Signed: return static_cast<float>(n.i);
        case Number::Kind::Float: break;
    }
    if (std::fabs(n.f) > FLT_MAX) return n.f < 0 ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(n.f);
}

}  // namespace detail

template <class S>
Status read(S& s, std::string& out);
template <class S>
Status read(S& s, bool& out);
template <class S>
Status read(S& s, std::int64_t& out);
template <class S>
Status read(S& s, std::uint32_t& out);
template <class S>
Status read(S& s, float& out);
template <class S, class T>
Status read(S& s, std::optional<T>& out);
template <class S, class T>
Status read(S& s, std::vector<T>& out);
template <class S, Record T>
Status read(S& s, T& out);

template <class S>
Status read(S& s, std::string& out) {
    return s.string(out);
}

template <class S>
Status read(S& s, bool& out) {
    return s.boolean(out);
}

template <class S>
Status read(S& s, std::int64_t& out) {
    Number n;
    if (auto st = s.number(n, "i64"); !st) return st;
    return s.locate(detail::narrow(n, out, "i64"));
}

template <class S>
Status read(S& s, std::uint32_t& out) {
    Number n;
    if (auto st = s.number(n, "u32"); !st) return st;
    return s.locate(detail::narrow(n, out, "u32"));
}

template <class S>
Status read(S& s, float& out) {
    Number n;
    if (auto st = s.number(n, "f32"); !st) return st;
    out = detail::to_f32(n);
    return {};
}

template <class S, class T>
Status read(S& s, std::optional<T>& out) {
    auto is_null = s.null();
    if (!is_null) return fail(std::move(is_null).error());
    if (*is_null) {
        out.reset();
        return {};
    }
    return read(s, out.emplace());
}

template <class S, class T>
Status read(S& s, std::vector<T>& out) {
    return s.sequence([&](auto& cursor) -> Status {
        for (;;) {
            auto more = cursor.next();
            if (!more) return fail(std::move(more).error());
            if (!*more) return {};
            if (auto st = read(s, out.emplace_back()); !st) return st;
        }
    });
}

// The index of the field named exactly `key`, in declared order.
template <Record T>
std::optional<std::size_t> match_field(std::string_view key) {
    std::optional<std::size_t> found;
    std::size_t i = 0;
    boost::mp11::mp_for_each<detail::members<T>>([&](auto d) {
        if (!found && key == d.name) found = i;
        ++i;
    });
    return found;
}

template <class S, Record T>
Status read(S& s, T& out) {
    using Members = detail::members<T>;
    constexpr std::size_t n = boost::mp11::mp_size<Members>::value;
    constexpr std::string_view expecting = record_meta<T>::expecting;
    static_assert(n <= 64);

    auto read_field = [&](std::size_t index) -> Status {
        if constexpr (n == 0) {
            return {};
        } else {
            Status st;
            boost::mp11::mp_with_index<n>(index, [&](auto i) {
                using D = boost::mp11::mp_at_c<Members, decltype(i)::value>;
                st = read(s, out.*D::pointer);
            });
            return st;
        }
    };

    // A field missing at the end of the array keeps its default where the
    // record allows that; otherwise the array is too short.
    auto on_seq = [&](auto& cursor) -> Status {
        Status st;
        std::size_t i = 0;  // the field's declared position
        boost::mp11::mp_for_each<Members>([&](auto d) {
            if (!st) return;
            auto more = cursor.next();
            if (!more) {
                st = fail(std::move(more).error());
            } else if (*more) {
                st = read(s, out.*d.pointer);
            } else if (!detail::fills_defaults<T>() && d.name != detail::skippable<T>()) {
                st = fail(detail::plain(invalid_length(i, with_elements(expecting, n))));
            }
            ++i;
        });
        return st;
    };

    auto on_map = [&](auto& cursor) -> Status {
        std::uint64_t seen = 0;  // bit i: field i occurred
        for (;;) {
            auto key = cursor.next_key();
            if (!key) return fail(std::move(key).error());
            if (!*key) break;
            auto index = match_field<T>(**key);
            if (!index) {
                if (auto st = cursor.skip_value(); !st) return st;
                continue;
            }
            if (seen >> *index & 1) return fail(detail::plain(duplicate_field(**key)));
            seen |= std::uint64_t{1} << *index;
            if (auto st = cursor.value(); !st) return st;
            if (auto st = read_field(*index); !st) return st;
        }
        Status st;
        std::size_t i = 0;
        boost::mp11::mp_for_each<Members>([&](auto d) {
            using Field = std::remove_cvref_t<decltype(out.*d.pointer)>;
            if (st && !(seen >> i & 1) && !detail::is_optional<Field>::value && !detail::fills_defaults<T>() &&
                d.name != detail::skippable<T>())
                st = fail(detail::plain(missing_field(d.name)));
            ++i;
        });
        return st;
    };

    return s.record(expecting, on_seq, on_map);
}

// A record from a whole text: nothing but white space may follow it.
template <Record T>
Result<T, JsonError> read_text(std::string_view text) {
    TextReader reader(text);
    TextSource source(reader);
    T value{};
    if (auto st = read(source, value); !st) return fail(std::move(st).error());
    if (auto st = reader.end(); !st) return fail(std::move(st).error());
    return value;
}

// A record from a reader positioned at it.
template <Record T>
Result<T, JsonError> read_text(TextReader& reader) {
    TextSource source(reader);
    T value{};
    if (auto st = read(source, value); !st) return fail(std::move(st).error());
    return value;
}

// A record from a value taken in whole.
template <Record T>
Result<T, JsonError> read_buffered(const Value& value) {
    Value copy = value;
    BufferedSource source(copy, true);
    T out{};
    if (auto st = read(source, out); !st) return fail(std::move(st).error());
    return out;
}

// ---------------------------------------------------------------- writing

inline void write(const std::string& v, std::string& out) { write_string(v, out); }
inline void write(bool v, std::string& out) { write_bool(v, out); }
inline void write(std::int64_t v, std::string& out) { write_int(v, out); }
inline void write(std::uint32_t v, std::string& out) { write_uint(v, out); }
inline void write(float v, std::string& out) { write_f32(v, out); }
template <class T>
void write(const std::optional<T>& v, std::string& out);
template <class T>
void write(const std::vector<T>& v, std::string& out);
template <Record T>
void write(const T& v, std::string& out);

template <class T>
void write(const std::optional<T>& v, std::string& out) {
    if (v) write(*v, out);
    else write_null(out);
}

template <class T>
void write(const std::vector<T>& v, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        write(v[i], out);
    }
    out.push_back(']');
}

// The fields as `"key":value` entries, each preceded by a comma unless it is
// the first entry of the object.
template <Record T>
void write_fields(const T& v, std::string& out, bool first) {
    boost::mp11::mp_for_each<detail::members<T>>([&](auto d) {
        const auto& field = v.*d.pointer;
        if constexpr (detail::is_optional<std::remove_cvref_t<decltype(field)>>::value) {
            if (!field && d.name == detail::skippable<T>()) return;
        }
        if (!first) out.push_back(',');
        first = false;
        write_string(d.name, out);
        out.push_back(':');
        write(field, out);
    });
}

template <Record T>
void write(const T& v, std::string& out) {
    out.push_back('{');
    write_fields(v, out, true);
    out.push_back('}');
}

// Pretty form of a flat record: one field a line, indented by two spaces,
// no line break after the closing brace.
template <Record T>
std::string write_pretty(const T& v) {
    std::string out = "{";
    bool first = true;
    boost::mp11::mp_for_each<detail::members<T>>([&](auto d) {
        out.append(first ? "\n  " : ",\n  ");
        first = false;
        write_string(d.name, out);
        out.append(": ");
        write(v.*d.pointer, out);
    });
    out.append(first ? "}" : "\n}");
    return out;
}

}  // namespace tiffelo::json
