// A registration reply body: never a crash, every refusal has a text, and a
// body our reader accepts is well-formed JSON to Boost.JSON as well, with the
// same token when it is an object.
#include "net/register_response.hpp"

#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = tiffelo::net::read_register_response(text);
    if (!reply) {
        if (reply.error().text().empty()) std::abort();
        return 0;
    }
    boost::json::parse_options options;
    options.max_depth = 1024;
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec, {}, options);
    if (ec) std::abort();
    if (const auto* object = value.if_object()) {
        const auto* token = object->if_contains("token");
        if (!token || !token->is_string() || token->as_string() != reply->token) std::abort();
    }
    return 0;
}
