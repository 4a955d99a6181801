#pragma once
// The account requests of the server's HTTP API: looking up an organisation,
// registering, changing the profile and asking for a new confirmation mail.
// Each is a task of its own; the HTTP request runs on a thread of its own.

#include "core/records.hpp"
#include "core/result.hpp"
#include "core/status.hpp"
#include "net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

namespace tiffelo::shell {
class App;
}

namespace tiffelo::net {

// Why an account request failed; error_text() is what the page shows.
namespace account_error {
struct InvalidServerUrl {};          // "Ongeldig serveradres"
struct MissingCode {};               // "Vul de organisatiecode in"
struct UnknownOrg {};                // "Deze organisatiecode kennen we niet"
struct NotSignedIn {};               // "Niet aangemeld"
struct Unreachable {                 // "Kan {} niet bereiken"
    std::string server;
};
struct SendFailed {                  // the HTTP client's own text (update_profile)
    SendError error;
};
struct Refused {                     // server_error_text of the reply
    std::string text;
};
struct UndecodableBody {};           // "error decoding response body"
}  // namespace account_error

using AccountError =
    std::variant<account_error::InvalidServerUrl, account_error::MissingCode, account_error::UnknownOrg,
                 account_error::NotSignedIn, account_error::Unreachable, account_error::SendFailed,
                 account_error::Refused, account_error::UndecodableBody>;

std::string error_text(const AccountError& error);

// The request body of register and update_profile, sent exactly as given.
struct ProfileBody {
    std::string name;
    std::string email;
    std::string preference;
};
// {"name":..,"email":..,"preference":..}, compact.
std::string write_profile_body(const ProfileBody& body);

// GET {server}/api/orgs/{code}. Changes nothing.
boost::asio::awaitable<Result<OrgInfo, AccountError>> lookup_org(std::string server_url, std::string code);

// POST {server}/api/orgs/{code}/register; on success stores the credentials,
// fills the live state, tells the pages, switches start with the OS on, brings
// the tray marks in line and wakes the connection. The name `register` is a
// C++ keyword.
boost::asio::awaitable<Result<StatusSnapshot, AccountError>> register_account(shell::App& app,
                                                                              std::string server_url,
                                                                              std::string code,
                                                                              ProfileBody profile);

// PUT {stored server}/api/me with the stored token.
boost::asio::awaitable<Result<UserInfo, AccountError>> update_profile(shell::App& app, ProfileBody profile);

// POST {stored server}/api/me/resend-verification with the stored token.
boost::asio::awaitable<Result<void, AccountError>> resend_verification(shell::App& app);

}  // namespace tiffelo::net
