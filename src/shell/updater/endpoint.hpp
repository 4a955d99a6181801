#pragma once
// The updater fetches only over https.

#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace tiffelo::updater {

// Refused unless `url` parses as an absolute URL with the scheme https; the
// text names `what` ("update endpoint", "download address") and the URL.
shell::Result<void> check_https_url(const std::string& url, std::string_view what);

}  // namespace tiffelo::updater
