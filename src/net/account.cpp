/*
 * Implements the account requests. Each one builds an HttpRequest from a normalized server URL or
 * from the stored settings, and sends it through send on a thread of its own. It then sorts the
 * reply by status before decoding the body into OrgInfo, a register response or UserInfo.
 * register_account and update_profile write their results into the core's settings or live state
 * under its lock and then announce the change to the pages. register_account also switches on
 * autostart, syncs the tray marks and wakes the connection loop. error_text maps each AccountError
 * to the page's text.
 */
#include "net/account.hpp"

#include "core/core_state.hpp"
#include "core/json/write.hpp"
#include "core/settings.hpp"
#include "desktop/desktop.hpp"
#include "net/overloaded.hpp"
#include "net/off_thread.hpp"
#include "net/register_response.hpp"
#include "net/server_error.hpp"
#include "net/server_url.hpp"
#include "core/text.hpp"

namespace tiffelo::net {
namespace {

// Sends on a thread of its own: a worker never blocks on the network.
boost::asio::awaitable<Result<HttpReply, SendError>> send(HttpRequest request) {
    // Named locals throughout: g++ 12 destroys temporaries of a co_await
    // expression twice.
    auto work = [request = std::move(request)] { return send_request(request); };
    auto reply = co_await off_thread(std::move(work));
    co_return reply;
}

// The code as the path carries it: trimmed and upper-cased, not escaped.
std::string prepare_code(std::string_view code) { return to_upper_full(trim_white_space(code)); }

// Any 2xx status counts, so 201 or 204 passes register, update and resend; lookup_org accepts
// exactly 200.
bool is_success(const HttpReply& reply) { return reply.status >= 200 && reply.status <= 299; }

// The record in a reply's whole body; "error decoding response body" when the
// body did not arrive whole or does not read as the record.
template <class Read>
auto decode(const HttpReply& reply, Read read)
    -> Result<std::decay_t<decltype(*read(std::string_view{}))>, AccountError> {
    if (!reply.body_complete) return fail(AccountError(account_error::UndecodableBody{}));
    auto record = read(std::string_view(reply.body));
    if (!record) return fail(AccountError(account_error::UndecodableBody{}));
    return std::move(*record);
}

// The server URL and token of one request, both taken from a single copy of the settings.
struct StoredAccount {
    std::string base;
    std::optional<std::string> token;
};

// The stored URL is only trimmed, not normalized. A token of none means no account is signed in.
StoredAccount stored_account(shell::App& app) {
    auto settings = core(app).settings.copy();
    return {trim_server_url(settings.server_url), std::move(settings.token)};
}

}  // namespace

// Only Unreachable, SendFailed and Refused carry text of their own; the other errors map to fixed
// phrases.
std::string error_text(const AccountError& error) {
    namespace e = account_error;
    return std::visit(
        Overloaded{
            [](const e::InvalidServerUrl&) -> std::string { return "Ongeldig serveradres"; },
            [](const e::MissingCode&) -> std::string { return "Vul de organisatiecode in"; },
            [](const e::UnknownOrg&) -> std::string { return "Deze organisatiecode kennen we niet"; },
            [](const e::NotSignedIn&) -> std::string { return "Niet aangemeld"; },
            [](const e::Unreachable& e) { return "Kan " + e.server + " niet bereiken"; },
            [](const e::SendFailed& e) { return describe(e.error); },
            [](const e::Refused& e) { return e.text; },
            [](const e::UndecodableBody&) -> std::string { return "error decoding response body"; },
        },
        error);
}

// Fields always come in the order name, email, preference, each written as a JSON string by
// json::write_string.
std::string write_profile_body(const ProfileBody& body) {
    std::string out = "{\"name\":";
    json::write_string(body.name, out);
    out += ",\"email\":";
    json::write_string(body.email, out);
    out += ",\"preference\":";
    json::write_string(body.preference, out);
    out += "}";
    return out;
}

// The URL is checked before the code, so a bad URL wins over an empty code. Example: the code "
// abc1 " becomes "ABC1", giving {server}/api/orgs/ABC1.
boost::asio::awaitable<Result<OrgInfo, AccountError>> lookup_org(std::string server_url, std::string code) {
    auto server = normalize_server_url(server_url);
    if (!server) co_return fail(AccountError(account_error::InvalidServerUrl{}));
    auto prepared = prepare_code(code);
    if (prepared.empty()) co_return fail(AccountError(account_error::MissingCode{}));

    HttpRequest request{Method::Get, *server + "/api/orgs/" + prepared, std::nullopt, std::nullopt};
    auto reply = co_await send(std::move(request));
    // Any SendError, builder or transport, becomes Unreachable, naming the normalized server.
    if (!reply) co_return fail(AccountError(account_error::Unreachable{*server}));
    // Only exactly 200 decodes; 404 is UnknownOrg, and every other status, other 2xx included, is
    // Refused with the server's text.
    if (reply->status == 200) co_return decode(*reply, [](std::string_view body) { return read_org_info(body); });
    if (reply->status == 404) co_return fail(AccountError(account_error::UnknownOrg{}));
    co_return fail(AccountError(account_error::Refused{server_error_text(*reply)}));
}

boost::asio::awaitable<Result<StatusSnapshot, AccountError>> register_account(shell::App& app,
                                                                              std::string server_url,
                                                                              std::string code,
                                                                              ProfileBody profile) {
    auto server = normalize_server_url(server_url);
    if (!server) co_return fail(AccountError(account_error::InvalidServerUrl{}));
    auto prepared = prepare_code(code);

    HttpRequest request{Method::Post, *server + "/api/orgs/" + prepared + "/register", std::nullopt,
                        write_profile_body(profile)};
    auto reply = co_await send(std::move(request));
    if (!reply) co_return fail(AccountError(account_error::Unreachable{*server}));
    // Every non-2xx status, 404 included, becomes Refused with the server's text.
    if (!is_success(*reply)) co_return fail(AccountError(account_error::Refused{server_error_text(*reply)}));
    auto answer = decode(*reply, [](std::string_view body) { return read_register_response(body); });
    // A body that cannot be decoded returns UndecodableBody before anything is stored, so such a
    // reply changes no state.
    if (!answer) co_return fail(std::move(answer).error());

    auto& state = core(app);
    // Settings are saved first, then the live state is filled, and only then are the pages told,
    // so they see both at once.
    state.settings.with([&](Settings& settings) {
        settings.server_url = *server;
        settings.org_code = answer->org.code;
        settings.token = answer->token;
        save_settings(settings, app);
    });
    state.live.with([&](LiveState& live) {
        live.pending = answer->pending;
        // A pending account is never marked unverified, whatever its email state; otherwise the
        // flag follows email_verified.
        live.unverified = !answer->pending && !answer->user.email_verified;
        live.me = answer->user;
        live.org = answer->org;
    });
    desktop::emit_status(app);
    (void)desktop::set_autostart(app, true);
    desktop::sync_tray_checks(app);
    // Wakes the connection loop so it rereads the settings and finds the new token.
    state.conn_notify.fire();
    co_return desktop::current_status(app);
}

boost::asio::awaitable<Result<UserInfo, AccountError>> update_profile(shell::App& app, ProfileBody profile) {
    auto account = stored_account(app);
    // Without a stored token, no request is sent.
    if (!account.token) co_return fail(AccountError(account_error::NotSignedIn{}));

    HttpRequest request{Method::Put, account.base + "/api/me", account.token, write_profile_body(profile)};
    auto reply = co_await send(std::move(request));
    // Unlike the other requests, a send failure keeps the client's own error, which error_text
    // shows through describe.
    if (!reply) co_return fail(AccountError(account_error::SendFailed{std::move(reply).error()}));
    if (!is_success(*reply)) co_return fail(AccountError(account_error::Refused{server_error_text(*reply)}));
    auto user = decode(*reply, [](std::string_view body) { return read_user_info(body); });
    if (!user) co_return fail(std::move(user).error());

    auto& state = core(app);
    state.live.with([&](LiveState& live) {
        // This only sets the flag: a verified reply leaves unverified as it was.
        if (!user->email_verified) live.unverified = true;
        live.me = *user;
    });
    desktop::emit_status(app);
    // The connection loop is woken only for an unverified user.
    if (!user->email_verified) state.conn_notify.fire();
    co_return std::move(*user);
}

boost::asio::awaitable<Result<void, AccountError>> resend_verification(shell::App& app) {
    auto account = stored_account(app);
    if (!account.token) co_return fail(AccountError(account_error::NotSignedIn{}));

    HttpRequest request{Method::Post, account.base + "/api/me/resend-verification", account.token, std::nullopt};
    auto reply = co_await send(std::move(request));
    // A 2xx reply is success; its body is not read.
    if (!reply) co_return fail(AccountError(account_error::Unreachable{account.base}));
    if (!is_success(*reply)) co_return fail(AccountError(account_error::Refused{server_error_text(*reply)}));
    co_return Result<void, AccountError>{};
}

}  // namespace tiffelo::net
