#pragma once
// The connection task: keeps one session open whenever credentials are
// stored, backs off between attempts, and signs out on a refused token.

#include "shell/shell.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace tiffelo::net {

inline constexpr std::chrono::seconds first_retry_delay{1};
inline constexpr std::chrono::seconds max_retry_delay{30};
inline constexpr std::chrono::seconds pending_retry_delay{4};
inline constexpr std::chrono::seconds unverified_retry_delay{2};

// Never returns; spawned once by setup.
boost::asio::awaitable<void> connection_loop(shell::App& app);

// Forgets the token and the organisation code, resets the live state, wakes
// the connection, tells the pages and brings up the main window.
void sign_out(shell::App& app);

}  // namespace tiffelo::net
