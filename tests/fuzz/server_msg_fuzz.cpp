// Any text: the reader never crashes, a message that reads is well-formed
// JSON to Boost.JSON as well and is written in a form that reads back to the
// same message and the same text. The record readers of the text form get
// the same input.
#include "probe.hpp"

#include "core/server_msg.hpp"

#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto msg = tiffelo::read_server_msg(text)) {
        // Well-formed to an independent reader too.
        boost::json::parse_options options;
        options.max_depth = 1024;
        boost::system::error_code ec;
        (void)boost::json::parse(text, ec, {}, options);
        if (ec) std::abort();
        std::string written = tiffelo::write_server_msg(*msg);
        auto again = tiffelo::read_server_msg(written);
        if (!again || !(*again == *msg) || tiffelo::write_server_msg(*again) != written) std::abort();
    } else if (msg.error().text().empty()) {
        std::abort();
    }
    for (auto kind : {"org_info", "user_info", "round_started"}) (void)tiffelo::probe::run(kind, text);
    return 0;
}
