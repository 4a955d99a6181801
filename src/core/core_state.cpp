#include "core/core_state.hpp"

#include "core/json/write.hpp"
#include "shell/shell.hpp"

namespace tiffelo {

Core& core(shell::App& app) { return app.state<Core>(); }

void write_json_key(std::string_view key, std::string& out) {
    json::write_string(key, out);
    out += ':';
}

namespace {

template <class T, class Write>
void write_optional(const std::optional<T>& value, Write write, std::string& out) {
    if (value)
        write(*value, out);
    else
        json::write_null(out);
}

}  // namespace

void write_online_entry(const std::vector<std::string>& online, std::string& out) {
    write_json_key("online", out);
    out += '[';
    for (std::size_t i = 0; i < online.size(); ++i) {
        if (i) out += ',';
        json::write_string(online[i], out);
    }
    out += ']';
}

void write_round_entry(const std::optional<RoundStarted>& round, std::string& out) {
    write_json_key("round", out);
    write_optional(round, write_round_started, out);
}

void write_live_state(const LiveState& live, std::string& out) {
    out += '{';
    write_json_key("connected", out);
    json::write_bool(live.connected, out);
    out += ',';
    write_json_key("pending", out);
    json::write_bool(live.pending, out);
    out += ',';
    write_json_key("unverified", out);
    json::write_bool(live.unverified, out);
    out += ',';
    write_json_key("org", out);
    write_optional(live.org, write_org_info, out);
    out += ',';
    write_json_key("me", out);
    write_optional(live.me, write_user_info, out);
    out += ',';
    write_online_entry(live.online, out);
    out += ',';
    write_round_entry(live.round, out);
    out += ',';
    write_json_key("declined_round", out);
    write_optional(live.declined_round, json::write_string, out);
    out += '}';
}

void write_live_entry(const LiveState& live, std::string& out) {
    write_json_key("live", out);
    write_live_state(live, out);
}

}  // namespace tiffelo
