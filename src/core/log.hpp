#pragma once
// Named loggers, one per target ("tiffelo_lib", "tiffelo_lib::net", ...), all
// writing to the sinks the logging plugin installs (stdout until then).

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>
#include <vector>

namespace tiffelo::log {

inline constexpr std::string_view lib = "tiffelo_lib";
inline constexpr std::string_view net = "tiffelo_lib::net";
inline constexpr std::string_view settings = "tiffelo_lib::settings";
inline constexpr std::string_view portable = "tiffelo_lib::portable";

// The logger of a target, created on first use with the current sinks.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the sinks of every logger, present and future. Level filter: info.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

}  // namespace tiffelo::log
