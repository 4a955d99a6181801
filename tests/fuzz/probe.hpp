#pragma once
// What json_probe prints for a kind of record and a text; the fuzz targets
// and the table tests run the same readers and writers through it.

#include "core/records.hpp"
#include "core/server_msg.hpp"
#include "core/settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::probe {

// "ok " and the record written again, or "err " and the error text.
template <class T, class Write>
std::string outcome(const JsonResult<T>& r, Write write) {
    if (!r) return "err " + r.error().text();
    std::string out = "ok ";
    write(*r, out);
    return out;
}

// For server_msg, org_info, user_info and round_started: the outcome of the
// text-form reader. For settings: the file save_settings would write for
// what load_settings makes of the text. None for a kind it does not know.
inline std::optional<std::string> run(std::string_view kind, std::string_view text) {
    if (kind == "server_msg")
        return outcome(read_server_msg(text), [](const ServerMsg& m, std::string& out) { out += write_server_msg(m); });
    if (kind == "org_info") return outcome(read_org_info(text), write_org_info);
    if (kind == "user_info") return outcome(read_user_info(text), write_user_info);
    if (kind == "round_started") return outcome(read_round_started(text), write_round_started);
    if (kind == "settings") return write_settings(settings_from_bytes(text));
    return std::nullopt;
}

}  // namespace tiffelo::probe
