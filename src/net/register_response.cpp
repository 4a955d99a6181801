/*
 * Parses a registration reply body into RegisterResponse through the shared JSON record reader.
 */
#include "net/register_response.hpp"

#include "core/json/codec.hpp"

namespace tiffelo::net {

JsonResult<RegisterResponse> read_register_response(std::string_view text) {
    return json::read_text<RegisterResponse>(text);
}

}  // namespace tiffelo::net
