#pragma once
// One live WebSocket session with the organisation's server, and the queue of
// client messages that the commands and the tray put on it.

#include "core/client_msg.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace tiffelo::net {

// Why a session failed to open, or why an open session ended in failure.
struct SessionError {
    struct Unauthorized {  // 401, or a token that cannot be a header value
        friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
    };
    struct Pending {  // 403 without the unverified reason
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    struct Unverified {  // 403 whose first x-tiffel-reason is "unverified"
        friend bool operator==(const Unverified&, const Unverified&) = default;
    };
    struct Failed {  // everything else; the text is for the log
        std::string text;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Unauthorized, Pending, Unverified, Failed> value;
    friend bool operator==(const SessionError&, const SessionError&) = default;
};

// Opens the session at `url` (ws:// or wss://) with the bearer token and runs
// it until it ends. Success means that an open session ended (a close frame,
// a firing of Core.conn_notify, no sender left, a failed ping write).
boost::asio::awaitable<Result<void, SessionError>> run_session(shell::App& app, std::string url,
                                                                std::string token);

// "Geen verbinding met de tiffelserver".
struct NotConnected {};
inline constexpr std::string_view not_connected_text = "Geen verbinding met de tiffelserver";

// Queues a message on the open session; never waits.
Result<void, NotConnected> send_to_server(shell::App& app, ClientMsg msg);

}  // namespace tiffelo::net
