/*
 * Turns one decoded server message into its local effects. apply() changes the live state under
 * its lock and reports which follow-ups are due. handle_server_msg acts on those flags and then
 * forwards the message to the pages, ignoring a failed emit.
 */
#include "net/server_messages.hpp"

#include "core/core_state.hpp"
#include "desktop/desktop.hpp"
#include "net/overloaded.hpp"


namespace tiffelo::net {
namespace {

// Follow-ups of one message; a default Effects means none, as for vote counts, errors and pongs.
struct Effects {
    bool status = false;
    bool cup = false;
};

// The live-state change of one message, each under one hold of the lock.
Effects apply(Locked<LiveState>& live, const ServerMsg& msg) {
    return std::visit(
        Overloaded{
            [&](const ServerMsg::Hello& m) {
                live.with([&](LiveState& s) {
                    s.connected = true;
                    s.pending = false;
                    s.unverified = false;
                    s.me = m.me;
                    s.org = m.org;
                    s.online = m.online;
                    s.round = m.round;
                });
                // The cup opens only when the greeting carries a round that this user has not
                // voted in yet.
                return Effects{true, m.round && !m.round->you_voted};
            },
            [&](const ServerMsg::Presence& m) {
                live.with([&](LiveState& s) { s.online = m.online; });
                return Effects{true, false};
            },
            [&](const ServerMsg::RoundStarted& m) {
                live.with([&](LiveState& s) { s.round = m; });
                return Effects{true, true};
            },
            [&](const ServerMsg::RoundFinished& m) {
                // Read in its own hold of the lock, before the reset below clears declined_round.
                bool declined = live.with([&](const LiveState& s) { return s.declined_round == m.round_id; });
                live.with([](LiveState& s) {
                    s.round.reset();
                    s.declined_round.reset();
                });
                // The cup shows unless this user declined the round and is not the one to fetch:
                // declined true and you_fetch false gives false, and every other pair gives true.
                return Effects{true, !(declined && !m.you_fetch)};
            },
            [&](const ServerMsg::OrgUpdated& m) {
                live.with([&](LiveState& s) { s.org = m.org; });
                return Effects{true, false};
            },
            [](const ServerMsg::VoteCount&) { return Effects{}; },
            [](const ServerMsg::Error&) { return Effects{}; },
            [](const ServerMsg::Pong&) { return Effects{}; },
        },
        msg.value);
}

}  // namespace

void handle_server_msg(shell::App& app, ServerMsg msg) {
    // Effects are computed first, so the status and cup code see the state after the change.
    auto effects = apply(core(app).live, msg);
    if (effects.status) desktop::emit_status(app);
    if (effects.cup) desktop::show_cup_window(app);
    (void)emit_server_msg(app, std::move(msg));
}

shell::Result<void> emit_server_msg(shell::App& app, ServerMsg msg) {
    return app.emit_json(desktop::server_event, write_server_msg(msg));
}

}  // namespace tiffelo::net
