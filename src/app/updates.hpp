#pragma once
// The update task and the portable build's shortcuts.
//
// Every pass of the task: no check while a coffee round runs; otherwise the
// updater is set up (a portable build asks the user's own server), checked,
// and an update is downloaded with its signature checked, then swapped in
// (portable) or installed (installed build).

#include "shell/shell.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::app {

inline constexpr std::chrono::seconds first_update_wait{20};
inline constexpr std::chrono::seconds update_interval{21600};

// The portable build's manifest on the stored server address.
std::string portable_manifest_url(std::string_view server_url);

// One pass: check, and for an update download and swap or install.
// `executable`: the running executable's path as taken at start.
void update_pass(shell::App& app, const std::optional<std::filesystem::path>& executable);

// 20 s after its start, then every 21,600 s after the end of a pass. Never returns.
boost::asio::awaitable<void> update_loop(shell::App& app, std::optional<std::filesystem::path> executable);

// Spawns the update task for the running executable (setup does not call it
// in a packaged build).
void start_update_task(shell::App& app);

// In a portable build: the shortcuts ("Tiffelo.desktop" in the applications
// folder, and on the Desktop while not configured), then the start-with-OS
// entry rewritten for the present path when it is on.
void write_portable_shortcuts(shell::App& app, bool configured);
void write_portable_shortcuts(shell::App& app, bool configured,
                              const std::optional<std::filesystem::path>& executable, bool packaged);

}  // namespace tiffelo::app
