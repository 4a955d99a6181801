#pragma once
// What may stand in a request header's value: tab and printable ASCII only.
// Both the account requests and the WebSocket upgrade refuse anything else
// before a byte is sent.

#include <string_view>

namespace tiffelo::net {

inline bool is_header_value(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace tiffelo::net
