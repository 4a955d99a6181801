#pragma once
// The messages the client sends over the live session.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tiffelo {

struct ClientMsg {
    struct StartRound {
        friend bool operator==(const StartRound&, const StartRound&) = default;
    };
    struct Vote {
        std::string round_id;
        bool yes = false;
        std::optional<std::string> preference;  // left out of the JSON when none
        friend bool operator==(const Vote&, const Vote&) = default;
    };
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };

    // In the order of the tags below.
    using Variant = std::variant<StartRound, Vote, Ping>;
    static constexpr std::array<std::string_view, 3> tags{"start_round", "vote", "ping"};

    Variant value;

    ClientMsg() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    ClientMsg(T&& v) : value(std::forward<T>(v)) {}

    std::string_view tag() const { return tags[value.index()]; }

    friend bool operator==(const ClientMsg&, const ClientMsg&) = default;
};

// Compact JSON, `type` first: {"type":"start_round"},
// {"type":"vote","round_id":"r1","yes":true,"preference":"thee"}, {"type":"ping"}.
std::string write_client_msg(const ClientMsg& msg);

}  // namespace tiffelo
