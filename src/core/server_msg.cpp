/*
 * Reads and writes server messages tagged internally by a "type" entry. Reading takes two passes:
 * the first walks the text, resolves the tag, keeps every other entry as a json::Value and gives
 * errors a position; the second decodes the chosen variant's fields from that kept value. Only
 * then must the text end. Writing puts "type" first, then the variant's fields.
 */
#include "core/server_msg.hpp"

#include "core/json/codec.hpp"

namespace tiffelo {

namespace {

using json::Status;
using json::TextReader;

// The envelope of pass 1: the variant named by the tag and every other entry
// (or element) kept whole, in text order.
struct Envelope {
    std::size_t variant = 0;
    json::Value rest;
};

// An error with no position, used for problems of the message as a whole, such as a missing or
// repeated tag.
JsonError unplaced(std::string message) { return {std::move(message), std::nullopt}; }

Result<std::size_t, JsonError> read_tag(TextReader& r) {
    auto c = r.peek_after_ws();
    if (!c) return fail(r.peek_error(json::syntax::eof_value));
    if (*c != '"') return fail(r.invalid_type("variant identifier"));
    r.eat();
    auto value = r.string();
    if (!value) return fail(std::move(value).error());
    for (std::size_t i = 0; i < ServerMsg::tags.size(); ++i)
        if (*value == ServerMsg::tags[i]) return i;
    // Tags match exactly; an unknown name is reported with every accepted tag listed.
    return fail(r.error(json::unknown_variant(*value, ServerMsg::tags)));
}

// In the array form the first element is the tag and the rest become positional fields: ["x", 1,
// 2] keeps [1, 2]; "[]" fails as missing "type".
Status read_array_envelope(TextReader& r, Envelope& env) {
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return fail(std::move(more).error());
    if (!*more) return fail(unplaced(json::missing_field("type")));
    auto tag = read_tag(r);
    if (!tag) return fail(std::move(tag).error());
    env.variant = *tag;
    json::Array rest;
    for (;;) {
        more = r.next_element(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        auto v = r.parse_value();
        if (!v) return fail(std::move(v).error());
        rest.push_back(std::move(*v));
    }
    env.rest = json::Value(std::move(rest));
    return {};
}

Status read_object_envelope(TextReader& r, Envelope& env) {
    bool first = true;
    bool tagged = false;
    json::Object rest;
    for (;;) {
        auto key = r.next_key(first);
        if (!key) return fail(std::move(key).error());
        if (!*key) break;
        // The "type" entry may sit anywhere in the object; it is consumed here and never kept in
        // rest.
        if (**key == "type") {
            if (tagged) return fail(unplaced(json::duplicate_field("type")));
            if (auto st = r.colon(); !st) return st;
            auto tag = read_tag(r);
            if (!tag) return fail(std::move(tag).error());
            env.variant = *tag;
            tagged = true;
            continue;
        }
        std::string name(**key);
        if (auto st = r.colon(); !st) return st;
        auto v = r.parse_value();
        if (!v) return fail(std::move(v).error());
        rest.emplace_back(std::move(name), std::move(*v));
    }
    if (!tagged) return fail(unplaced(json::missing_field("type")));
    env.rest = json::Value(std::move(rest));
    return {};
}

// Pass 1: every failure carries its position.
Result<Envelope, JsonError> read_envelope(TextReader& r) {
    auto c = r.peek_after_ws();
    if (!c) return fail(r.peek_error(json::syntax::eof_value));
    if (*c != '[' && *c != '{') return fail(r.invalid_type("internally tagged enum ServerMsg"));
    // If enter refuses, its error returns before the bracket is eaten; once it succeeds, leave
    // runs below whatever the contents gave.
    if (auto st = r.enter(); !st) return fail(std::move(st).error());
    r.eat();
    Envelope env;
    Status st = *c == '[' ? read_array_envelope(r, env) : read_object_envelope(r, env);
    r.leave();
    Status closed = *c == '[' ? r.end_array() : r.end_object();
    // The first error wins: a failure inside the contents is kept even when the closing bracket is
    // wrong too.
    if (st && !closed) st = std::move(closed);
    if (!st) return fail(r.fix(std::move(st).error()));
    return env;
}

// Pass 2: the variant's fields from the kept entries; no position.
template <class V>
JsonResult<ServerMsg> read_variant(json::Value& rest) {
    json::BufferedSource source(rest, true);
    V value{};
    if (auto st = json::read(source, value); !st) return fail(std::move(st).error());
    return ServerMsg(std::move(value));
}

}  // namespace

JsonResult<ServerMsg> read_server_msg(std::string_view text) {
    TextReader reader(text);
    auto env = read_envelope(reader);
    if (!env) return fail(std::move(env).error());
    // mp_with_index turns the runtime tag index into a compile-time one, so each variant type gets
    // its own decoder.
    auto msg = boost::mp11::mp_with_index<std::variant_size_v<ServerMsg::Variant>>(
        env->variant, [&](auto i) -> JsonResult<ServerMsg> {
            return read_variant<std::variant_alternative_t<i, ServerMsg::Variant>>(env->rest);
        });
    if (!msg) return msg;
    // Trailing text is checked only after the variant decodes, so a bad field is reported ahead of
    // trailing characters.
    if (auto st = reader.end(); !st) return fail(std::move(st).error());
    return msg;
}

std::string write_server_msg(const ServerMsg& msg) {
    std::string out = "{\"type\":";
    json::write_string(msg.tag(), out);
    // The variant's fields are written into the object opened above, after the tag.
    std::visit([&](const auto& fields) { json::write_fields(fields, out, false); }, msg.value);
    out.push_back('}');
    return out;
}

}  // namespace tiffelo
