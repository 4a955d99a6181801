#pragma once
// The one shared state of the process and the live view of the connection.

#include "core/client_msg.hpp"
#include "core/locked.hpp"
#include "core/records.hpp"
#include "core/settings.hpp"
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"

#include <boost/describe/class.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo {

namespace shell {
class App;
class CheckItem;
}  // namespace shell

// What the client knows of the live connection; its JSON form is the snapshot's "live".
struct LiveState {
    bool connected = false;
    bool pending = false;     // the server waits for this device to be confirmed by mail
    bool unverified = false;  // the e-mail address is not confirmed yet
    std::optional<OrgInfo> org;
    std::optional<UserInfo> me;
    std::vector<std::string> online;  // names of the colleagues online
    std::optional<RoundStarted> round;
    std::optional<std::string> declined_round;  // id of a round this user answered no
    friend bool operator==(const LiveState&, const LiveState&) = default;
};
BOOST_DESCRIBE_STRUCT(LiveState, (), (connected, pending, unverified, org, me, online, round, declined_round))

// Registered once as the app's managed state; reached from every thread.
// Each changing part has its own lock: take one at a time, never across a
// wait, a window call, a tray mark or an event.
struct Core {
    static constexpr std::string_view type_name = "tiffelo_lib::Core";

    explicit Core(Settings loaded) : settings(std::move(loaded)) {}

    rt::Notifier conn_notify;                            // wakes the connection task
    Locked<std::optional<std::string>> link_code;        // cleaned code of the last launch link
    Locked<LiveState> live;                              // starts at (and resets to) LiveState{}
    Locked<std::optional<rt::Sender<ClientMsg>>> server_tx;  // set while a session is open
    Locked<std::shared_ptr<shell::CheckItem>> mute_item;       // null until setup stores it
    Locked<std::shared_ptr<shell::CheckItem>> autostart_item;  // null until setup stores it
    Locked<Settings> settings;
};

// The app's Core; fatal before setup has registered it.
Core& core(shell::App& app);

// "key": — the key of an entry of a JSON object.
void write_json_key(std::string_view key, std::string& out);

// The LiveState object, compact, all eight keys in order, absent values as null.
void write_live_state(const LiveState& live, std::string& out);
// "live":{...}
void write_live_entry(const LiveState& live, std::string& out);
// "online":[...]
void write_online_entry(const std::vector<std::string>& online, std::string& out);
// "round":{...} or "round":null
void write_round_entry(const std::optional<RoundStarted>& round, std::string& out);

}  // namespace tiffelo

namespace tiffelo::json {
template <class T>
struct record_meta;
template <>
struct record_meta<LiveState> {
    static constexpr std::string_view expecting = "struct LiveState";
};
}  // namespace tiffelo::json
