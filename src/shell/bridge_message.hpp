#pragma once
// The messages the page bridge's injected script posts: a call, or that the
// page is ready. Pure, so the fuzz target runs the same code as the windows.

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tiffelo::shell {

// {"id": any, "cmd": string, "args": object, null or absent}.
struct BridgeCall {
    boost::json::value id;
    std::string command;
    boost::json::object args;
    bool bad_args = false;  // args present but neither an object nor null
};

// {"ready": any}: the page's script is in place.
struct PageReady {};

using BridgeMessage = std::variant<PageReady, BridgeCall>;

// None when the message is neither (not JSON, not an object, no id, no
// string cmd).
inline std::optional<BridgeMessage> read_bridge_message(std::string_view message) {
    boost::system::error_code ec;
    auto parsed = boost::json::parse(message, ec);
    const auto* obj = ec ? nullptr : parsed.if_object();
    if (obj && obj->size() == 1 && obj->contains("ready")) return PageReady{};
    const auto* id = obj ? obj->if_contains("id") : nullptr;
    const auto* cmd = obj ? obj->if_contains("cmd") : nullptr;
    const auto* args = obj ? obj->if_contains("args") : nullptr;
    if (!id || !cmd || !cmd->is_string()) return std::nullopt;
    BridgeCall call{*id, std::string(cmd->as_string()), {}, false};
    if (args && args->is_object()) call.args = args->as_object();
    call.bad_args = args && !args->is_object() && !args->is_null();
    return call;
}

}  // namespace tiffelo::shell
