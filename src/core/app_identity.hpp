#pragma once
// Who the program is: product name, application identifier (names the
// per-user folders) and version. Shared by every shell backend.

#include <string_view>

namespace tiffelo::identity {

inline constexpr std::string_view product_name = "Tiffelo";
inline constexpr std::string_view identifier = "com.tiffelo.desktop";
inline constexpr std::string_view version = "0.1.6";

static_assert(identifier.size() == 19);

}  // namespace tiffelo::identity
