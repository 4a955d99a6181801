/*
 * Replaces the executable in file steps and then starts it. The program is written in full and
 * synced as "<name>.new", and the running file is renamed to "<name>.old". Then ".new" is renamed
 * onto the original name, and only that last rename is rolled back on failure. The rename function
 * is passed in and defaults to std::rename.
 */
#include "portable/swap.hpp"

#include "shell/updater/spawn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tiffelo::portable {
namespace {

std::filesystem::path with_extension(std::filesystem::path path, const char* extension) {
    return path.replace_extension(extension);
}

std::string system_text() { return std::strerror(errno); }

// Creates or replaces `file` with `bytes`, runnable like the executable.
Result<void, std::string> write_program(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return fail(system_text());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried; partial writes continue from the offset
        // already reached.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto text = system_text();
            ::close(fd);
            return fail(text);
        }
        written += static_cast<std::size_t>(n);
    }
    // The mode of an existing file is kept by O_CREAT; make it runnable.
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
        auto text = system_text();
        ::close(fd);
        return fail(text);
    }
    if (::close(fd) != 0) return fail(system_text());
    return {};
}

}  // namespace

std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

Result<void, SwapError> swap_executable(const std::optional<std::filesystem::path>& executable,
                                        std::span<const std::uint8_t> program, const std::string& start_argument,
                                        const Rename& rename) {
    if (!executable) return fail(SwapError{SwapStep::ExecutablePath, "the executable's path is unknown"});
    // replace_extension swaps an existing extension: "/opt/app.bin" gives "/opt/app.new", while
    // "/opt/tiffelo" gives "/opt/tiffelo.new".
    const auto fresh = with_extension(*executable, "new");
    const auto old = with_extension(*executable, "old");

    if (auto written = write_program(fresh, program); !written)
        return fail(SwapError{SwapStep::WriteNew, written.error()});
    ::unlink(old.c_str());
    // The unlink above clears any leftover ".old", and its result is ignored.
    if (auto failed = rename(*executable, old)) return fail(SwapError{SwapStep::RenameToOld, failed.message()});
    // If moving the new file in fails, the old one is renamed back so the executable's name is not
    // left empty; that rollback's own error is dropped.
    if (auto failed = rename(fresh, *executable)) {
        (void)rename(old, *executable);
        return fail(SwapError{SwapStep::RenameIntoPlace, failed.message()});
    }
    // The spawned process runs from the path that now holds the new program.
    if (auto started = updater::spawn_detached(*executable, {start_argument}); !started)
        return fail(SwapError{SwapStep::Start, started.error().text});
    return {};
}

}  // namespace tiffelo::portable
