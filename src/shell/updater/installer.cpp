/*
 * Writes installer bytes to a new file named installer in a fresh folder made by mkdtemp under the
 * temporary folder, and returns the file's path or the system's error text.
 */
#include "shell/updater/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tiffelo::updater {

Result<std::filesystem::path, std::string> write_private_installer(std::span<const std::uint8_t> bytes) {
    // mkdtemp replaces the six X in place with a unique suffix and creates the folder with mode
    // 0700.
    std::string folder = (std::filesystem::temp_directory_path() / "tiffelo-update-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return fail(std::string(std::strerror(errno)));
    const auto file = std::filesystem::path(folder) / "installer";
    // O_EXCL refuses an existing file, so the file opened is one this call created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried; a short write continues from the count
        // reached.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string text = std::strerror(errno);
            ::close(fd);
            return fail(text);
        }
        written += static_cast<std::size_t>(n);
    }
    // The mode given to open is narrowed by the umask, so fchmod sets 0700 exactly before the
    // close.
    if (::fchmod(fd, 0700) != 0 || ::close(fd) != 0) return fail(std::string(std::strerror(errno)));
    return file;
}

}  // namespace tiffelo::updater
