#pragma once
// run_session with a wait on Core.conn_notify that the caller created before
// it read the credentials, so a firing in between ends the session too.

#include "net/session.hpp"
#include "runtime/notifier.hpp"

namespace tiffelo::net {

boost::asio::awaitable<Result<void, SessionError>> run_session(shell::App& app, std::string url,
                                                                std::string token, rt::Notified notified);

}  // namespace tiffelo::net
