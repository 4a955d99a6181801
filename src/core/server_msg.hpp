#pragma once
// The messages the organisation's server sends over the live session.

#include "core/records.hpp"

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace tiffelo {

struct ServerMsg {
    struct Hello {
        UserInfo me;
        OrgInfo org;
        std::vector<std::string> online;
        std::optional<tiffelo::RoundStarted> round;  // left out of the JSON when none
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct Presence {
        std::vector<std::string> online;
        friend bool operator==(const Presence&, const Presence&) = default;
    };
    using RoundStarted = tiffelo::RoundStarted;
    struct VoteCount {
        std::string round_id;
        std::uint32_t yes = 0;
        std::uint32_t answered = 0;
        std::uint32_t online = 0;  // a count of users online
        friend bool operator==(const VoteCount&, const VoteCount&) = default;
    };
    using RoundFinished = tiffelo::RoundFinished;
    struct OrgUpdated {
        OrgInfo org;
        friend bool operator==(const OrgUpdated&, const OrgUpdated&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Pong {
        friend bool operator==(const Pong&, const Pong&) = default;
    };

    // In the order of the tags below.
    using Variant = std::variant<Hello, Presence, RoundStarted, VoteCount, RoundFinished, OrgUpdated, Error, Pong>;
    static constexpr std::array<std::string_view, 8> tags{
        "hello", "presence", "round_started", "vote_count", "round_finished", "org_updated", "error", "pong"};

    Variant value;

    ServerMsg() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    ServerMsg(T&& v) : value(std::forward<T>(v)) {}

    std::string_view tag() const { return tags[value.index()]; }

    friend bool operator==(const ServerMsg&, const ServerMsg&) = default;
};

BOOST_DESCRIBE_STRUCT(ServerMsg::Hello, (), (me, org, online, round))
BOOST_DESCRIBE_STRUCT(ServerMsg::Presence, (), (online))
BOOST_DESCRIBE_STRUCT(ServerMsg::VoteCount, (), (round_id, yes, answered, online))
BOOST_DESCRIBE_STRUCT(ServerMsg::OrgUpdated, (), (org))
BOOST_DESCRIBE_STRUCT(ServerMsg::Error, (), (message))
BOOST_DESCRIBE_STRUCT(ServerMsg::Pong, (), ())

template <>
struct json::record_meta<ServerMsg::Hello> {
    static constexpr std::string_view expecting = "struct variant ServerMsg::Hello";
    static constexpr std::string_view skippable = "round";
};
template <>
struct json::record_meta<ServerMsg::Presence> {
    static constexpr std::string_view expecting = "struct variant ServerMsg::Presence";
};
template <>
struct json::record_meta<ServerMsg::VoteCount> {
    static constexpr std::string_view expecting = "struct variant ServerMsg::VoteCount";
};
template <>
struct json::record_meta<ServerMsg::OrgUpdated> {
    static constexpr std::string_view expecting = "struct variant ServerMsg::OrgUpdated";
};
template <>
struct json::record_meta<ServerMsg::Error> {
    static constexpr std::string_view expecting = "struct variant ServerMsg::Error";
};
template <>
struct json::record_meta<ServerMsg::Pong> {
    static constexpr std::string_view expecting = "unit variant ServerMsg::Pong";
};

// Reads the text of one frame. Failures of the envelope (the JSON syntax, the
// tag, what follows the value) carry their position; failures of the
// variant's fields do not.
JsonResult<ServerMsg> read_server_msg(std::string_view text);

// Compact JSON: `type` first, then the variant's fields in declared order.
std::string write_server_msg(const ServerMsg& msg);

}  // namespace tiffelo
