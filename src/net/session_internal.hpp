#pragma once
// run_session with a wait on Core.conn_notify that the caller created before
// it read the credentials, so a firing in between ends the session too; and
// with the run-time's clock, which the caller took while the app was whole.

#include "net/session.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

namespace tiffelo::net {

boost::asio::awaitable<Result<void, SessionError>> run_session(shell::App& app, std::string url,
                                                                std::string token, rt::Notified notified,
                                                                rt::Clock& clock);

}  // namespace tiffelo::net
