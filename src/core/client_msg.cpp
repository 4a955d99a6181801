/*
 * Serialises a ClientMsg: the tag of the active alternative is written as "type", then a visitor
 * appends that alternative's own fields. Because "type" always comes first, each field the visitor
 * writes begins with its own comma.
 */
#include "core/client_msg.hpp"

#include "core/json/write.hpp"

namespace tiffelo {

namespace {
struct Fields {
    std::string& out;
    // StartRound and Ping have no fields, so their JSON holds only the type.
    void operator()(const ClientMsg::StartRound&) const {}
    void operator()(const ClientMsg::Ping&) const {}
    void operator()(const ClientMsg::Vote& vote) const {
        out += ",\"round_id\":";
        json::write_string(vote.round_id, out);
        out += ",\"yes\":";
        json::write_bool(vote.yes, out);
        if (vote.preference) {
            out += ",\"preference\":";
            json::write_string(*vote.preference, out);
        }
    }
};
}  // namespace

std::string write_client_msg(const ClientMsg& msg) {
    std::string out = "{\"type\":";
    json::write_string(msg.tag(), out);
    std::visit(Fields{out}, msg.value);
    out += '}';
    return out;
}

}  // namespace tiffelo
