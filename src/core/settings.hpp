#pragma once
// The settings file settings.json: the server address, the organisation code,
// the bearer token, the sound switch and its volume.

#include "core/json/error.hpp"
#include "core/result.hpp"

#include <boost/describe/class.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tiffelo {

namespace shell {
class App;
}

// The server used until a registration names another.
inline constexpr std::string_view default_server_host = "cup.tiffelo.app";

struct Settings {
    std::string server_url = std::string("https://").append(default_server_host);
    std::optional<std::string> org_code;
    std::optional<std::string> token;  // none: signed out; an empty token is still a token
    bool muted = false;
    float volume = 0.8f;
    friend bool operator==(const Settings&, const Settings&) = default;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (server_url, org_code, token, muted, volume))

namespace json {
template <class T>
struct record_meta;
template <>
struct record_meta<Settings> {
    static constexpr std::string_view expecting = "struct Settings";
    static constexpr bool fills_defaults = true;
};
}  // namespace json

// settings.json in the application's folder of the roaming data folder; none
// when the shell cannot resolve that folder.
std::optional<std::filesystem::path> settings_path(const shell::App& app);

// Never fails: a missing path, a missing or unreadable file, text that is not
// UTF-8 or does not read as settings all give the default record, silently.
// Loading and saving both remove the temporary files of a save that was killed.
Settings load_settings(const shell::App& app);
Settings load_settings_file(const std::filesystem::path& path);

// Writes the whole record (a temporary file in the same folder, owner-only,
// renamed over the old one). A failure is logged, not returned.
void save_settings(const Settings& settings, const shell::App& app);
void save_settings_file(const Settings& settings, const std::filesystem::path& path);

// The strict reader behind load_settings (missing keys take their defaults),
// the whole loading rule for the bytes of a file, and the file's
// pretty-printed text.
Result<Settings, JsonError> read_settings(std::string_view text);
Settings settings_from_bytes(std::string_view bytes);
std::string write_settings(const Settings& settings);

// The stored address without surrounding white space and trailing "/".
std::string trim_server_url(std::string_view server_url);

// What the connection task needs to open a session.
struct ConnectionParams {
    std::string ws_url;  // ws:// or wss://, ending in /api/ws
    std::string token;
    friend bool operator==(const ConnectionParams&, const ConnectionParams&) = default;
};

// None without a token, or when the address is neither http:// nor https://.
std::optional<ConnectionParams> connection_params(const Settings& settings);

}  // namespace tiffelo
