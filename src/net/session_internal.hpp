#pragma once
// run_session with a wait on Core.conn_notify that the caller created before
// it read the credentials, so a firing in between ends the session too; with
// the run-time's clock, which the caller took while the app was whole; and
// with the time limits of an attempt.

#include "net/session.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

#include <chrono>

namespace tiffelo::net {

// How long each step of opening (connecting, TLS, the upgrade) may take, and
// how long the closing handshake may go on after the server's close frame:
// the WebSocket library's suggested client limit. None once the session is
// open: its pings keep it. Real time (the library's timers); tests shorten it.
struct SessionLimits {
    std::chrono::steady_clock::duration step = std::chrono::seconds(30);
};

boost::asio::awaitable<Result<void, SessionError>> run_session(shell::App& app, std::string url,
                                                                std::string token, rt::Notified notified,
                                                                rt::Clock& clock, SessionLimits limits = {});

}  // namespace tiffelo::net
