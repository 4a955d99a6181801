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

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    friend bool operator==(const Launch&, const Launch&) = default;
};

inline std::string encode_launch(const Launch& launch) {
    boost::json::array args;
    for (const auto& a : launch.args) args.emplace_back(a);
    return boost::json::serialize(boost::json::object{{"args", std::move(args)}, {"cwd", launch.cwd}});
}

// None unless the message is an object with an array of strings "args" and a
// string "cwd".
inline std::optional<Launch> decode_launch(std::string_view text) {
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(text, ec);
    const auto* obj = ec ? nullptr : parsed.if_object();
    const auto* args = obj ? obj->if_contains("args") : nullptr;
    const auto* cwd = obj ? obj->if_contains("cwd") : nullptr;
    if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
    Launch launch{{}, std::string(cwd->as_string())};
    for (const auto& a : args->as_array()) {
        if (!a.is_string()) return std::nullopt;
        launch.args.emplace_back(a.as_string());
    }
    return launch;
}

}  // namespace tiffelo::shell
