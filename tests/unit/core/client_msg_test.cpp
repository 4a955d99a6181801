/*
 * Checks that write_client_msg gives compact JSON with "type" first and the other fields in
 * declaration order. An absent preference is left out, but an empty one is written. Quotes,
 * backslashes and newlines are escaped while non-ASCII text stays as raw UTF-8.
 */
#include "core/client_msg.hpp"

#include <gtest/gtest.h>

namespace {

using tiffelo::ClientMsg;

TEST(ClientMsg, WrittenCompactWithTheTagFirst) {
    struct Case {
        ClientMsg msg;
        std::string text;
    };
    const Case cases[] = {
        {ClientMsg::StartRound{}, R"({"type":"start_round"})"},
        {ClientMsg::Ping{}, R"({"type":"ping"})"},
        {ClientMsg::Vote{"r1", true, std::nullopt}, R"({"type":"vote","round_id":"r1","yes":true})"},
        {ClientMsg::Vote{"r1", false, "thee"}, R"({"type":"vote","round_id":"r1","yes":false,"preference":"thee"})"},
        {ClientMsg::Vote{"r\"1\\", true, "caf\u00e9\n"}, "{\"type\":\"vote\",\"round_id\":\"r\\\"1\\\\\",\"yes\":true,\"preference\":\"caf\u00e9\\n\"}"},
        {ClientMsg::Vote{"", true, ""}, R"({"type":"vote","round_id":"","yes":true,"preference":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(tiffelo::write_client_msg(c.msg), c.text);
}

}  // namespace
