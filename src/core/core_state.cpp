/*
 * Small writers that put a JSON key in front of a value written by the describe-based codec, so a
 * snapshot object can be built one entry at a time. The caller supplies the braces and the commas
 * between entries.
 */
#include "core/core_state.hpp"

#include "core/json/codec.hpp"
#include "shell/shell.hpp"

namespace tiffelo {

// The Core is looked up in the app's managed state on each call; nothing is cached here.
Core& core(shell::App& app) { return app.state<Core>(); }

void write_json_key(std::string_view key, std::string& out) {
    json::write_string(key, out);
    out += ':';
}

void write_online_entry(const std::vector<std::string>& online, std::string& out) {
    write_json_key("online", out);
    json::write(online, out);
}

void write_round_entry(const std::optional<RoundStarted>& round, std::string& out) {
    write_json_key("round", out);
    json::write(round, out);
}

void write_live_state(const LiveState& live, std::string& out) { json::write(live, out); }

void write_live_entry(const LiveState& live, std::string& out) {
    write_json_key("live", out);
    write_live_state(live, out);
}

}  // namespace tiffelo
