#pragma once
// What happens before the shell exists: the relaunch wait, the removal of an
// executable swap's leftovers, and the 8 MiB thread that builds the context.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::app {

inline constexpr std::string_view relaunch_option = "--relaunch";
inline constexpr std::string_view autostart_option = "--autostart";

// Whether any argument (the program path included) is exactly this option.
bool has_option(const std::vector<std::string>& arguments, std::string_view option);

// The executable's path with its extension replaced by "old", then by "new".
std::vector<std::filesystem::path> leftover_paths(const std::filesystem::path& executable);

// Deletes the leftovers beside the executable; every failure is ignored.
void remove_leftovers(const std::filesystem::path& executable);

// Runs `work` on a thread with an 8 MiB stack and waits for it. The thread
// not starting is fatal; `work` throwing writes one line to standard error
// and ends the process with exit code 101.
void run_on_context_thread(const std::function<void()>& work);

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

}  // namespace tiffelo::app
