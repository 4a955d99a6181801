#pragma once
// The platform plug-ins of the gtk shell, registered by the program in order:
// single instance, logging, autostart, updater, process, opener.

#include "shell/desktop_entry.hpp"
#include "shell/gtk/plugin.hpp"

#include <spdlog/common.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tiffelo::shell::gtk {

// A second launch hands its arguments and working folder to the first, whose
// callback runs on its ui thread; the second process then ends with code 0.
using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback);
// The socket path for an identifier, in a folder of this user only (created
// when missing); see private_socket_path.
std::filesystem::path single_instance_socket(const std::string& identifier);

// Standard output and <local data>/<identifier>/logs/<product>.log, started
// afresh once past `max_file_size` bytes; records below `level` are dropped.
inline constexpr std::uintmax_t default_max_log_size = 40000;
std::unique_ptr<Plugin> logging(spdlog::level::level_enum level = spdlog::level::info,
                                std::uintmax_t max_file_size = default_max_log_size);
// The file sink on its own.
spdlog::sink_ptr restarting_file_sink(std::filesystem::path file, std::uintmax_t max_size);

// Start with the session: $XDG_CONFIG_HOME/autostart/<identifier>.desktop,
// running the executable with `launch_args`. The plug-in is the app's Autostart.
std::unique_ptr<Plugin> autostart(std::vector<std::string> launch_args);
using shell::desktop_exec_line;

// Self-update from the configuration's "updater" entry; the app's Updater.
std::unique_ptr<Plugin> updater();

std::unique_ptr<Plugin> process();

// Opens URLs within the opener scope with xdg-open (never through a shell).
std::unique_ptr<Plugin> opener();

}  // namespace tiffelo::shell::gtk
