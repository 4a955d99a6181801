#pragma once
// Starting another program as a real child process, detached from ours: an
// argument vector (no shell), a session of its own, standard input from
// /dev/null. Its exit is collected in the background.

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tiffelo::updater {

// The system's text of the error when the program could not be started.
struct SpawnError {
    std::string text;
};

Result<void, SpawnError> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tiffelo::updater
