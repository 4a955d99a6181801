/*
 * Turns the pages' invoke calls into answers. dispatch_command looks the command name up in a
 * fixed table, then either runs a ui-thread handler at once or spawns an account task on the
 * runtime. Ui handlers return an Answer, which settle hands to the responder as JSON text or as a
 * rejection text; task handlers call settle themselves once their awaited network request has
 * finished. Argument reading stops at the first missing or mistyped argument and rejects with that
 * argument's error, so nothing after it runs.
 */
#include "app/commands.hpp"

#include "core/core_state.hpp"
#include "core/status.hpp"
#include "desktop/desktop.hpp"
#include "net/account.hpp"
#include "net/connection_loop.hpp"
#include "net/session.hpp"
#include "runtime/runtime.hpp"
#include "shell/args.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

namespace tiffelo::app {

namespace {

using shell::App;
using shell::Invoke;

// A command's answer: JSON text as our writers wrote it (it reaches the page
// as it is, in the same form as the events), or the text the page shows.
using Answer = Result<std::string, std::string>;

// Both overloads make a failed Answer; the second takes the text of an argument error, so handlers
// can pass either kind straight through.
Answer rejected(std::string text) { return fail(std::move(text)); }
Answer rejected(const shell::ArgError& error) { return fail(error.text()); }
// The literal JSON null is the answer of each command that has nothing to return.
Answer null_answer() { return std::string("null"); }

Answer status_json(const StatusSnapshot& status) { return write_status_json(status); }

// A successful answer resolves with its JSON text unchanged; a failed one rejects with its text,
// which the page shows.
void settle(const Invoke& call, Answer answer) {
    if (answer)
        call.responder->resolve_json(std::move(*answer));
    else
        call.responder->reject(std::move(answer).error());
}

// ---------------------------------------------------------------- ui thread

Answer vote(App& app, const Invoke& call) {
    // The arguments are read in the order roundId, yes, preference. The first failure rejects
    // before any state is touched or any frame is sent.
    auto round_id = shell::arg_string(call, "roundId");
    if (!round_id) return rejected(round_id.error());
    auto yes = shell::arg_bool(call, "yes");
    if (!yes) return rejected(yes.error());
    auto preference = shell::arg_optional_string(call, "preference");
    if (!preference) return rejected(preference.error());

    // Both marks are set under the live-state lock. A yes vote clears declined_round and a no vote
    // stores this round id there, so a no on round "r1" leaves declined_round holding "r1".
    core(app).live.with([&](LiveState& live) {
        if (live.round) live.round->you_voted = true;
        live.declined_round = *yes ? std::nullopt : std::optional(*round_id);
    });
    // The frame is sent after the local marks are set, so they stay set even when the send fails
    // and the call is rejected with the not-connected text.
    auto queued = net::send_to_server(app, ClientMsg::Vote{*round_id, *yes, *preference});
    if (!queued) return rejected(std::string(net::not_connected_text));
    return null_answer();
}

Answer hide_cup(App& app, const Invoke&) {
    desktop::hide_cup(app);
    return null_answer();
}

Answer sign_out(App& app, const Invoke&) {
    net::sign_out(app);
    return null_answer();
}

Answer quit_app(App& app, const Invoke&) {
    // Only asks the app to exit; the null answer is still settled by dispatch_command afterwards.
    app.exit(0);
    return null_answer();
}

// The current status snapshot goes back in the same JSON form that the status events use.
Answer get_state(App& app, const Invoke&) { return status_json(desktop::current_status(app)); }

Answer set_muted(App& app, const Invoke& call) {
    auto muted = shell::arg_bool(call, "muted");
    if (!muted) return rejected(muted.error());
    desktop::set_muted(app, *muted);
    return null_answer();
}

Answer set_volume(App& app, const Invoke& call) {
    auto volume = shell::arg_number(call, "volume");
    if (!volume) return rejected(volume.error());
    // Clamping first keeps out-of-range doubles away from the float conversion.
    const float v = static_cast<float>(std::clamp(*volume, 0.0, 1.0));
    // The volume is stored and the settings are saved inside one locked call, so the saved
    // settings carry the new value. For example, 1.7 is stored as 1.0 and -0.2 as 0.0.
    core(app).settings.with([&](Settings& s) {
        s.volume = v;
        save_settings(s, app);
    });
    return null_answer();
}

Answer start_round(App& app, const Invoke&) {
    if (!net::send_to_server(app, ClientMsg::StartRound{})) return rejected(std::string(net::not_connected_text));
    return null_answer();
}

Answer preview_cup(App& app, const Invoke&) {
    desktop::preview_cup(app);
    return null_answer();
}

Answer set_autostart(App& app, const Invoke& call) {
    auto enabled = shell::arg_bool(call, "enabled");
    if (!enabled) return rejected(enabled.error());
    // The tray checks and the status event are refreshed before the result is looked at, so they
    // are also updated when switching fails.
    auto switched = desktop::set_autostart(app, *enabled);
    desktop::sync_tray_checks(app);
    desktop::emit_status(app);
    if (!switched) return rejected(std::move(switched).error().text);
    return null_answer();
}

// ---------------------------------------------------------------- tasks
// Each call is made into a named awaitable before it is awaited: g++ 12
// destroys the temporaries of a co_await expression twice.

boost::asio::awaitable<void> lookup_org(App&, Invoke call) {
    // The task receives its own copy of the Invoke, so it can still settle after dispatch_command
    // has returned.
    auto server_url = shell::arg_string(call, "serverUrl");
    if (!server_url) co_return settle(call, rejected(server_url.error()));
    auto code = shell::arg_string(call, "code");
    if (!code) co_return settle(call, rejected(code.error()));
    auto lookup = net::lookup_org(std::move(*server_url), std::move(*code));
    auto org = co_await std::move(lookup);
    // A network failure rejects with the text net::error_text gives for it; on success the
    // organisation info is written as JSON.
    if (!org) co_return settle(call, rejected(net::error_text(org.error())));
    std::string text;
    write_org_info(*org, text);
    settle(call, std::move(text));
}

// The three strings of a profile, read in the order name, email, preference.
shell::ArgResult<net::ProfileBody> profile_args(const Invoke& call) {
    auto name = shell::arg_string(call, "name");
    if (!name) return fail(std::move(name).error());
    auto email = shell::arg_string(call, "email");
    if (!email) return fail(std::move(email).error());
    auto preference = shell::arg_string(call, "preference");
    if (!preference) return fail(std::move(preference).error());
    // Moving the three strings into the body leaves the argument copies empty; the caller uses
    // only the returned body.
    return net::ProfileBody{std::move(*name), std::move(*email), std::move(*preference)};
}

boost::asio::awaitable<void> register_account(App& app, Invoke call) {
    auto server_url = shell::arg_string(call, "serverUrl");
    if (!server_url) co_return settle(call, rejected(server_url.error()));
    auto code = shell::arg_string(call, "code");
    if (!code) co_return settle(call, rejected(code.error()));
    auto profile = profile_args(call);
    if (!profile) co_return settle(call, rejected(profile.error()));
    // Registration needs serverUrl, then code, then the profile strings; on success its answer is
    // the status snapshot as JSON.
    auto registration =
        net::register_account(app, std::move(*server_url), std::move(*code), std::move(*profile));
    auto status = co_await std::move(registration);
    if (!status) co_return settle(call, rejected(net::error_text(status.error())));
    settle(call, status_json(*status));
}

boost::asio::awaitable<void> update_profile(App& app, Invoke call) {
    auto profile = profile_args(call);
    if (!profile) co_return settle(call, rejected(profile.error()));
    auto update = net::update_profile(app, std::move(*profile));
    // On success the answer is the updated user info that the server returned, written as JSON.
    auto user = co_await std::move(update);
    if (!user) co_return settle(call, rejected(net::error_text(user.error())));
    std::string text;
    write_user_info(*user, text);
    settle(call, std::move(text));
}

boost::asio::awaitable<void> resend_verification(App& app, Invoke call) {
    // Takes no arguments; a successful resend answers null.
    auto resend = net::resend_verification(app);
    auto sent = co_await std::move(resend);
    if (!sent) co_return settle(call, rejected(net::error_text(sent.error())));
    settle(call, null_answer());
}

// ---------------------------------------------------------------- the table

using UiCommand = Answer (*)(App&, const Invoke&);
using TaskCommand = boost::asio::awaitable<void> (*)(App&, Invoke);

// The variant's alternative decides the thread: a UiCommand runs inline on the ui thread, and a
// TaskCommand becomes a spawned coroutine.
struct Command {
    std::string_view name;
    std::variant<UiCommand, TaskCommand> run;
};

// Searched linearly by exact name, so the order of the entries does not matter as long as the
// names stay distinct.
const Command commands[] = {
    {"vote", UiCommand{vote}},
    {"register", TaskCommand{register_account}},
    {"hide_cup", UiCommand{hide_cup}},
    {"sign_out", UiCommand{sign_out}},
    {"quit_app", UiCommand{quit_app}},
    {"get_state", UiCommand{get_state}},
    {"set_muted", UiCommand{set_muted}},
    {"lookup_org", TaskCommand{lookup_org}},
    {"set_volume", UiCommand{set_volume}},
    {"start_round", UiCommand{start_round}},
    {"preview_cup", UiCommand{preview_cup}},
    {"set_autostart", UiCommand{set_autostart}},
    {"update_profile", TaskCommand{update_profile}},
    {"resend_verification", TaskCommand{resend_verification}},
};

}  // namespace

bool dispatch_command(App& app, Invoke& call) {
    // The comparison is exact, on the name projection, so "Vote" or "vote " matches nothing and
    // the call is left to the shell.
    auto it = std::ranges::find(commands, call.command, &Command::name);
    if (it == std::end(commands)) return false;
    // A ui handler's Answer is settled right here, before dispatch_command returns.
    if (auto ui = std::get_if<UiCommand>(&it->run))
        settle(call, (*ui)(app, call));
    else
        app.runtime().spawn(std::get<TaskCommand>(it->run)(app, call), std::string(it->name));
    // True means the command was recognised, even when its handler rejects the call.
    return true;
}

}  // namespace tiffelo::app
