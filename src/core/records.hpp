#pragma once
// What the server tells the client about its organisation, its user and a
// running round, with their JSON form.

#include "core/json/error.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"

#include <boost/describe/class.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo {

namespace json {
class TextReader;
struct Value;
template <class T>
struct record_meta;  // see core/json/codec.hpp
}  // namespace json

template <class T>
using JsonResult = Result<T, JsonError>;

struct OrgInfo {
    std::string code;
    std::string name;
    std::optional<std::string> logo_url;
    std::optional<std::string> tune_url;
    std::int64_t version = 0;  // the server's; carried, never interpreted
    friend bool operator==(const OrgInfo&, const OrgInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(OrgInfo, (), (code, name, logo_url, tune_url, version))

struct UserInfo {
    std::string id;
    std::string name;
    std::string email;
    std::string preference;
    bool email_verified = false;
    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(UserInfo, (), (id, name, email, preference, email_verified))

struct RoundStarted {
    std::string round_id;
    std::string initiator;
    std::int64_t deadline_ms = 0;  // server time, ms since the Unix epoch
    std::uint32_t timeout_secs = 0;
    bool you_voted = false;
    friend bool operator==(const RoundStarted&, const RoundStarted&) = default;
};
BOOST_DESCRIBE_STRUCT(RoundStarted, (), (round_id, initiator, deadline_ms, timeout_secs, you_voted))

struct Order {
    std::string name;
    std::string preference;
    friend bool operator==(const Order&, const Order&) = default;
};
BOOST_DESCRIBE_STRUCT(Order, (), (name, preference))

struct RoundFinished {
    std::string round_id;
    std::optional<std::string> fetcher;  // none when nobody wanted any
    bool you_fetch = false;
    std::vector<Order> orders;
    friend bool operator==(const RoundFinished&, const RoundFinished&) = default;
};
BOOST_DESCRIBE_STRUCT(RoundFinished, (), (round_id, fetcher, you_fetch, orders))

template <>
struct json::record_meta<OrgInfo> {
    static constexpr std::string_view expecting = "struct OrgInfo";
};
template <>
struct json::record_meta<UserInfo> {
    static constexpr std::string_view expecting = "struct UserInfo";
};
template <>
struct json::record_meta<RoundStarted> {
    static constexpr std::string_view expecting = "struct RoundStarted";
};
template <>
struct json::record_meta<Order> {
    static constexpr std::string_view expecting = "struct Order";
};
template <>
struct json::record_meta<RoundFinished> {
    static constexpr std::string_view expecting = "struct RoundFinished";
};

// Writers: one compact JSON object appended to `out`, every key in declared
// order, an absent optional text as null.
void write_org_info(const OrgInfo& org, std::string& out);
void write_user_info(const UserInfo& user, std::string& out);
void write_round_started(const RoundStarted& round, std::string& out);

// Readers, text form: from a reader positioned at the value (errors carry the
// position), or from a whole text (nothing but white space may follow).
JsonResult<OrgInfo> read_org_info(json::TextReader& reader);
JsonResult<UserInfo> read_user_info(json::TextReader& reader);
JsonResult<RoundStarted> read_round_started(json::TextReader& reader);
JsonResult<OrgInfo> read_org_info(std::string_view text);
JsonResult<UserInfo> read_user_info(std::string_view text);
JsonResult<RoundStarted> read_round_started(std::string_view text);

// Readers, buffered form: from a value already taken in whole (no position).
JsonResult<OrgInfo> read_org_info(const json::Value& value);
JsonResult<UserInfo> read_user_info(const json::Value& value);
JsonResult<RoundStarted> read_round_started(const json::Value& value);

// Field matchers: the index of the field named exactly `key` (declared order),
// none when it names no field.
std::optional<std::size_t> match_org_info_field(std::string_view key);
std::optional<std::size_t> match_org_info_field(std::span<const std::byte> key);
std::optional<std::size_t> match_user_info_field(std::string_view key);
std::optional<std::size_t> match_user_info_field(std::span<const std::byte> key);
std::optional<std::size_t> match_round_started_field(std::string_view key);
std::optional<std::size_t> match_round_started_field(std::span<const std::byte> key);

// Deep copies.
inline OrgInfo clone_org_info(const OrgInfo& org) { return org; }
inline UserInfo clone_user_info(const UserInfo& user) { return user; }

}  // namespace tiffelo
