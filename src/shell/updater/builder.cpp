/*
 * Checks an updater's settings before any client exists: endpoints() replaces the list only when
 * every URL is https, and build() checks the endpoints and the public key again before passing the
 * settings to the factory and returning its result unchanged.
 */
#include "shell/updater.hpp"

#include "shell/updater/endpoint.hpp"
#include "shell/updater/minisign.hpp"

namespace tiffelo::shell {

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, UpdateClientFactory factory)
    : settings_(std::move(settings)), factory_(std::move(factory)) {}

// Every URL is checked before the assignment, so one bad entry leaves the earlier list in place.
Result<void> UpdaterBuilder::endpoints(const std::vector<std::string>& urls) {
    for (const auto& url : urls)
        if (auto checked = updater::check_https_url(url, "update endpoint"); !checked) return checked;
    settings_.endpoints = urls;
    return {};
}

// Settings from the constructor were never checked, so build() checks them itself; the parsed key
// is only tested and then dropped.
Result<std::unique_ptr<UpdateClient>> UpdaterBuilder::build() const {
    if (settings_.endpoints.empty()) return fail(Error{"no update endpoint is configured"});
    for (const auto& url : settings_.endpoints)
        if (auto checked = updater::check_https_url(url, "update endpoint"); !checked) return fail(checked.error());
    if (auto key = updater::parse_public_key(settings_.pubkey); !key)
        return fail(Error{"the updater's public key does not read: " + key.error().text});
    return factory_(settings_);
}

}  // namespace tiffelo::shell
