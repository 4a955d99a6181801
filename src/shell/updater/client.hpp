#pragma once
// The updater of the desktop: check over https, download with the minisign
// check, install by running the verified installer.

#include "shell/updater.hpp"

#include <functional>

namespace tiffelo::updater {

// Builds clients that offer releases greater than `current`. `installer_started`
// runs once an installer has been started (the desktop ends the process there).
shell::UpdateClientFactory client_factory(SemVer current, std::function<void()> installer_started);

// The argument that runs an installer in this install mode.
std::string installer_argument(const std::string& install_mode);

}  // namespace tiffelo::updater
