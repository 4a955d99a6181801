/*
 * Gives each record type named, non-template entry points to the generic JSON codec, so the header
 * needs only forward declarations of the json types. Every function forwards to one codec
 * template: write for output, read_text for a reader or a whole text, read_buffered for an already
 * parsed Value, and match_field for key lookup. The byte-span matchers view the bytes as
 * characters and reuse the text path.
 */
#include "core/records.hpp"

#include "core/json/codec.hpp"

namespace tiffelo {

namespace {

// Views the same bytes as chars without copying or checking them; the span must outlive the view,
// which here lasts only for the match call.
std::string_view as_text(std::span<const std::byte> key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

}  // namespace

void write_org_info(const OrgInfo& org, std::string& out) { json::write(org, out); }
void write_user_info(const UserInfo& user, std::string& out) { json::write(user, out); }
void write_round_started(const RoundStarted& round, std::string& out) { json::write(round, out); }

JsonResult<OrgInfo> read_org_info(json::TextReader& reader) { return json::read_text<OrgInfo>(reader); }
JsonResult<UserInfo> read_user_info(json::TextReader& reader) { return json::read_text<UserInfo>(reader); }
JsonResult<RoundStarted> read_round_started(json::TextReader& reader) {
    return json::read_text<RoundStarted>(reader);
}

JsonResult<OrgInfo> read_org_info(std::string_view text) { return json::read_text<OrgInfo>(text); }
JsonResult<UserInfo> read_user_info(std::string_view text) { return json::read_text<UserInfo>(text); }
JsonResult<RoundStarted> read_round_started(std::string_view text) { return json::read_text<RoundStarted>(text); }

JsonResult<OrgInfo> read_org_info(const json::Value& value) { return json::read_buffered<OrgInfo>(value); }
JsonResult<UserInfo> read_user_info(const json::Value& value) { return json::read_buffered<UserInfo>(value); }
JsonResult<RoundStarted> read_round_started(const json::Value& value) {
    return json::read_buffered<RoundStarted>(value);
}

// The index follows the BOOST_DESCRIBE_STRUCT list: for OrgInfo, "code" gives 0 and "version"
// gives 4; "Code" gives none, since matching is exact.
std::optional<std::size_t> match_org_info_field(std::string_view key) { return json::match_field<OrgInfo>(key); }
std::optional<std::size_t> match_org_info_field(std::span<const std::byte> key) {
    return json::match_field<OrgInfo>(as_text(key));
}
std::optional<std::size_t> match_user_info_field(std::string_view key) { return json::match_field<UserInfo>(key); }
std::optional<std::size_t> match_user_info_field(std::span<const std::byte> key) {
    return json::match_field<UserInfo>(as_text(key));
}
std::optional<std::size_t> match_round_started_field(std::string_view key) {
    return json::match_field<RoundStarted>(key);
}
std::optional<std::size_t> match_round_started_field(std::span<const std::byte> key) {
    return json::match_field<RoundStarted>(as_text(key));
}

}  // namespace tiffelo
