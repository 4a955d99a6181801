// Temporary: stubs until the codec lands.
#include "core/records.hpp"
#include "core/server_msg.hpp"
#include "core/settings.hpp"

namespace tiffelo {
namespace { JsonError todo() { return {"not implemented", std::nullopt}; } }
// Each writer here appends nothing, so its caller gets an empty fragment.
void write_org_info(const OrgInfo&, std::string&) {}
void write_user_info(const UserInfo&, std::string&) {}
void write_round_started(const RoundStarted&, std::string&) {}
JsonResult<OrgInfo> read_org_info(json::TextReader&) { return fail(todo()); }
JsonResult<UserInfo> read_user_info(json::TextReader&) { return fail(todo()); }
JsonResult<RoundStarted> read_round_started(json::TextReader&) { return fail(todo()); }
JsonResult<OrgInfo> read_org_info(std::string_view) { return fail(todo()); }
JsonResult<UserInfo> read_user_info(std::string_view) { return fail(todo()); }
JsonResult<RoundStarted> read_round_started(std::string_view) { return fail(todo()); }
JsonResult<OrgInfo> read_org_info(const json::Value&) { return fail(todo()); }
JsonResult<UserInfo> read_user_info(const json::Value&) { return fail(todo()); }
JsonResult<RoundStarted> read_round_started(const json::Value&) { return fail(todo()); }
// The frame reader fails the same way for every text, and the writer gives an empty string.
JsonResult<ServerMsg> read_server_msg(std::string_view) { return fail(todo()); }
std::string write_server_msg(const ServerMsg&) { return {}; }
// With no path, the settings file is never located. Loading gives the default record, and saving
// does nothing.
std::optional<std::filesystem::path> settings_path(const shell::App&) { return {}; }
Settings load_settings(const shell::App&) { return {}; }
Settings load_settings_file(const std::filesystem::path&) { return {}; }
void save_settings(const Settings&, const shell::App&) {}
void save_settings_file(const Settings&, const std::filesystem::path&) {}
// read_settings always fails, and write_settings gives an empty string.
Result<Settings, JsonError> read_settings(std::string_view) { return fail(todo()); }
std::string write_settings(const Settings&) { return {}; }
// Returns the input unchanged, white space and trailing slashes included.
std::string trim_server_url(std::string_view s) { return std::string(s); }
// Always none, so no settings yield session parameters.
std::optional<ConnectionParams> connection_params(const Settings&) { return {}; }
}
