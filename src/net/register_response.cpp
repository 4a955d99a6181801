#include "net/register_response.hpp"

#include "core/json/text_reader.hpp"
#include "core/json/texts.hpp"
#include "core/json/value.hpp"

#include <array>
#include <optional>

namespace tiffelo::net {
namespace {

constexpr std::array<std::string_view, 4> fields{"token", "user", "org", "pending"};

JsonError invalid(std::string message) { return JsonError{std::move(message), std::nullopt}; }

// Field `index` of the record from `value`.
Result<void, JsonError> read_field(std::size_t index, const json::Value& value, RegisterResponse& out) {
    switch (index) {
    case 0:
        if (const auto* s = std::get_if<std::string>(&value.data)) {
            out.token = *s;
            return {};
        }
        return fail(invalid(json::invalid_type(json::unexpected_value(value), "a string")));
    case 1: {
        auto user = read_user_info(value);
        if (!user) return fail(std::move(user).error());
        out.user = std::move(*user);
        return {};
    }
    case 2: {
        auto org = read_org_info(value);
        if (!org) return fail(std::move(org).error());
        out.org = std::move(*org);
        return {};
    }
    default:
        if (const auto* b = std::get_if<bool>(&value.data)) {
            out.pending = *b;
            return {};
        }
        return fail(invalid(json::invalid_type(json::unexpected_value(value), "a boolean")));
    }
}

}  // namespace

JsonResult<RegisterResponse> read_register_response(std::string_view text) {
    json::TextReader reader(text);
    auto value = reader.parse_value();
    if (!value) return fail(std::move(value).error());
    if (auto end = reader.end(); !end) return fail(std::move(end).error());

    RegisterResponse out;
    constexpr std::string_view expecting = "struct RegisterResponse";
    if (const auto* items = std::get_if<json::Array>(&value->data)) {
        if (items->size() < 3 || items->size() > 4)
            return fail(invalid(json::invalid_length(items->size(), expecting)));
        for (std::size_t i = 0; i < items->size(); ++i)
            if (auto st = read_field(i, (*items)[i], out); !st) return fail(std::move(st).error());
        return out;
    }
    const auto* members = std::get_if<json::Object>(&value->data);
    if (!members) return fail(invalid(json::invalid_type(json::unexpected_value(*value), expecting)));
    std::array<bool, 4> seen{};
    for (const auto& [key, member] : *members) {
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i] == key) index = i;
        if (!index) continue;
        if (seen[*index]) return fail(invalid(json::duplicate_field(key)));
        seen[*index] = true;
        if (auto st = read_field(*index, member, out); !st) return fail(std::move(st).error());
    }
    for (std::size_t i = 0; i < 3; ++i)
        if (!seen[i]) return fail(invalid(json::missing_field(fields[i])));
    return out;
}

}  // namespace tiffelo::net
