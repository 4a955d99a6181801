#pragma once
// The message a second launch hands to the running instance: its arguments
// and its working folder, as {"args": [strings], "cwd": string}. Pure, so the
// fuzz target runs the same code as the single-instance plug-in.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::shell {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

inline std::string write_handover(const Handover& handover) {
    boost::json::array args;
    for (const auto& a : handover.args) args.emplace_back(a);
    return boost::json::serialize(boost::json::object{{"args", std::move(args)}, {"cwd", handover.cwd}});
}

// None unless the message is an object with an array "args" and a string
// "cwd"; arguments that are not strings are left out.
inline std::optional<Handover> read_handover(std::string_view message) {
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(message, ec);
    const auto* obj = ec ? nullptr : parsed.if_object();
    const auto* args = obj ? obj->if_contains("args") : nullptr;
    const auto* cwd = obj ? obj->if_contains("cwd") : nullptr;
    if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
    Handover out;
    for (const auto& a : args->as_array())
        if (a.is_string()) out.args.emplace_back(a.as_string());
    out.cwd = std::string(cwd->as_string());
    return out;
}

}  // namespace tiffelo::shell
