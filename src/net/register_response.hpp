#pragma once
// The server's reply to a successful registration.

#include "core/records.hpp"

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>

namespace tiffelo::net {

struct RegisterResponse {
    std::string token;
    UserInfo user;
    OrgInfo org;
    bool pending = false;  // false when the reply leaves it out
};
BOOST_DESCRIBE_STRUCT(RegisterResponse, (), (token, user, org, pending))

// The whole reply body: an object (keys in any order, unknown ones skipped,
// none repeated) or an array of three or four values in declared order;
// nothing but white space after it.
JsonResult<RegisterResponse> read_register_response(std::string_view text);

}  // namespace tiffelo::net

namespace tiffelo::json {
template <>
struct record_meta<net::RegisterResponse> {
    static constexpr std::string_view expecting = "struct RegisterResponse";
    static constexpr std::string_view skippable = "pending";
};
}  // namespace tiffelo::json
