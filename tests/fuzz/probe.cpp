/*
 * Turns a record kind and a text into the line json_probe prints. outcome wraps a reader's result
 * as "ok " and the record written again, or "err " and the error text. run picks the reader and
 * writer for the kind. Settings skip that wrapping, and an unknown kind gives no result.
 */
#include "probe.hpp"

#include "core/records.hpp"
#include "core/server_msg.hpp"
#include "core/settings.hpp"

namespace tiffelo::probe {

namespace {

template <class T, class Write>
std::string outcome(const JsonResult<T>& r, Write write) {
    if (!r) return "err " + r.error().text();
    std::string out = "ok ";
    write(*r, out);
    return out;
}

}  // namespace

std::optional<std::string> run(std::string_view kind, std::string_view text) {
    if (kind == "server_msg")
        return outcome(read_server_msg(text), [](const ServerMsg& m, std::string& out) { out += write_server_msg(m); });
    if (kind == "org_info") return outcome(read_org_info(text), write_org_info);
    if (kind == "user_info") return outcome(read_user_info(text), write_user_info);
    if (kind == "round_started") return outcome(read_round_started(text), write_round_started);
    // settings_from_bytes yields a Settings record for any input, so there is no error branch and
    // no "ok " prefix here.
    if (kind == "settings") return write_settings(settings_from_bytes(text));
    return std::nullopt;
}

}  // namespace tiffelo::probe
