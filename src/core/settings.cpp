/*
 * Loads and saves the Settings record as a JSON file, and turns it into connection parameters.
 * Loading reads the whole file and falls back to the default record on any failure. Saving goes
 * through replace_file: a temporary file, fsync, rename, then a directory fsync. Both first sweep
 * away leftover temporaries that match temp_prefix, relying on only one process writing the file.
 * connection_params maps the trimmed address's http or https scheme onto ws or wss and appends the
 * session path.
 */
#include "core/settings.hpp"

#include "core/text.hpp"

#include "core/json/codec.hpp"
#include "core/log.hpp"
#include "shell/shell.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tiffelo {

namespace {

// Turns an errno value into the system's text for it, for the log line in save_settings_file.
std::string system_text(int err) { return std::system_category().message(err); }

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Closes first, then unlinks. A descriptor of -1 after close() and an empty path after
    // release() each turn their step off, so a successful replace_file leaves the renamed file
    // alone.
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The descriptor is marked gone even when close fails, so the destructor never closes it
    // twice; the caller checks the return code.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    // Called once the rename has succeeded: the temporary name is now the settings file itself, so
    // it must not be unlinked.
    void release() { path_.clear(); }

private:
    int fd_;
    std::string path_;
};

// The temporary files of replace_file: "." + name + "." + six characters of
// mkstemp's alphabet.
std::string temp_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

// Example: for settings.json the prefix is ".settings.json.", and ".settings.json.a1B2c3" matches
// with exactly six letters or digits after it. Longer or shorter names, or other characters, are
// left alone.
bool is_our_temp_file(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    for (unsigned char c : name.substr(prefix.size()))
        if (!std::isalnum(c)) return false;
    return true;
}

// Removes what a save that was killed half-way left beside the file (each
// holds a whole record, the token included). Only one process writes the file.
void remove_stale_temp_files(const std::filesystem::path& path) {
    const auto prefix = temp_prefix(path);
    std::error_code ec;
    // An empty parent path means the current directory; a directory that cannot be opened skips
    // the sweep silently.
    std::filesystem::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec);
    if (ec) return;
    for (const auto& entry : it) {
        if (!is_our_temp_file(entry.path().filename().string(), prefix)) continue;
        std::error_code ignored;
        // Only regular files are removed, and each failure is ignored, so one stuck entry stops
        // neither the sweep nor the load or save around it.
        if (entry.is_regular_file(ignored)) std::filesystem::remove(entry.path(), ignored);
    }
}

// Writes `text` as the whole file: a temporary file beside it, readable by
// the owner only, synced and renamed over the old one, so that a failed
// write leaves the old file as it was. The error number on failure.
int replace_file(const std::filesystem::path& path, std::string_view text) {
    // The temporary file is made in the target's own folder so the rename stays on one file
    // system. mkstemp fills the six X characters in place, so pattern then holds the real name.
    std::string pattern = (path.parent_path() / (temp_prefix(path) + "XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());  // created with mode 0600
    if (fd < 0) return errno;
    TempFile tmp(fd, pattern);
    // write may take fewer bytes than asked. The loop advances past what was written and retries
    // when a signal interrupted the call.
    while (!text.empty()) {
        ssize_t n = ::write(tmp.fd(), text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // Syncing before the rename keeps the settings name from ever pointing at data still only in
    // the cache.
    if (::fsync(tmp.fd()) != 0) return errno;
    // close is checked because a delayed write error can surface there.
    if (tmp.close() != 0) return errno;
    if (::rename(tmp.path().c_str(), path.c_str()) != 0) return errno;
    tmp.release();
    // Syncing the folder makes the rename itself durable; its failure is not reported because the
    // new file is already in place.
    if (int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // 0 means success. Every early return hands back errno and lets tmp's destructor close and
    // unlink the temporary file.
    return 0;
}

}  // namespace

std::optional<std::filesystem::path> settings_path(const shell::App& app) {
    auto dir = app.app_config_dir();
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

Result<Settings, JsonError> read_settings(std::string_view text) { return json::read_text<Settings>(text); }

std::string write_settings(const Settings& settings) { return json::write_pretty(settings); }

// Bytes that are not valid UTF-8, or that fail the strict reader, both give a default-constructed
// Settings and discard the error.
Settings settings_from_bytes(std::string_view bytes) {
    if (!json::valid_utf8(bytes)) return {};
    auto settings = read_settings(bytes);
    if (!settings) return {};
    return std::move(settings).value();
}

// The sweep runs before the read, even when the file is missing. An absent file fails the open and
// yields the defaults.
Settings load_settings_file(const std::filesystem::path& path) {
    remove_stale_temp_files(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream buf;
    buf << in.rdbuf();
    // bad() catches a read that failed midway, which would otherwise hand a truncated text to the
    // parser.
    if (in.bad()) return {};
    return settings_from_bytes(std::move(buf).str());
}

Settings load_settings(const shell::App& app) {
    auto path = settings_path(app);
    if (!path) return {};
    return load_settings_file(*path);
}

void save_settings_file(const Settings& settings, const std::filesystem::path& path) {
    std::error_code ignored;
    // Errors here are ignored: if the folder is still missing, mkstemp fails and that errno is
    // logged.
    std::filesystem::create_directories(path.parent_path(), ignored);
    remove_stale_temp_files(path);
    if (int err = replace_file(path, write_settings(settings)); err != 0)
        log::get(log::settings)->error("instellingen opslaan mislukt: {}", system_text(err));
}

void save_settings(const Settings& settings, const shell::App& app) {
    auto path = settings_path(app);
    if (!path) return;
    save_settings_file(settings, *path);
}

std::string trim_server_url(std::string_view server_url) {
    std::string_view s = trim_white_space(server_url);
    while (s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

std::optional<ConnectionParams> connection_params(const Settings& settings) {
    if (!settings.token) return std::nullopt;
    std::string base = trim_server_url(settings.server_url);
    std::string url;
    if (base.starts_with("https://")) url = "wss://" + base.substr(8);
    else if (base.starts_with("http://")) url = "ws://" + base.substr(7);
    else return std::nullopt;
    url += "/api/ws";
    return ConnectionParams{std::move(url), *settings.token};
}

}  // namespace tiffelo
