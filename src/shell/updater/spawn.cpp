/*
 * Starts a program by its path with posix_spawn, in a new session and with standard input reopened
 * on /dev/null, and returns once it has started. A detached thread waits for the child so that its
 * exit is collected. posix_spawn returns the error number itself, which strerror turns into the
 * SpawnError text.
 */
#include "shell/updater/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace tiffelo::updater {

Result<void, SpawnError> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers stay valid because argv_text is not changed afterwards; the list ends with a
    // null entry.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(SpawnError{std::strerror(rc)});
    // Collects the child's exit should it end before we do.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace tiffelo::updater
