#pragma once
// Applying one server message: the live state, the status event, the cup
// window where a round needs this user, then the message to the pages.

#include "core/server_msg.hpp"
#include "shell/shell.hpp"

namespace tiffelo::net {

// In this order: change the live state (under its lock only), emit_status
// where due, show_cup_window where due, then "tiffel://server".
void handle_server_msg(shell::App& app, ServerMsg msg);

// Sends a message to every page as "tiffel://server", written again from its
// record; the shell's error when that fails.
shell::Result<void> emit_server_msg(shell::App& app, ServerMsg msg);

}  // namespace tiffelo::net
