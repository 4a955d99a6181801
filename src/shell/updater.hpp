#pragma once
// The self-update plug-in as the core sees it: a builder that carries the
// configured endpoints, public key and install mode, and the updater it builds
// (check, download with the signature checked, install).

#include "shell/shell.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tiffelo::shell {

// The plug-in's configuration (the application context's "updater" entry).
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // manifest addresses, all https
    std::string pubkey;                  // Base64 of a minisign public-key file
    std::string install_mode = "passive";
    // Set in builds that ship through an installer of a known kind; its entry
    // "linux-x86_64-<kind>" of a manifest's platforms is tried first.
    std::optional<std::string> installer_kind;
};

// An offered release: its version, where to fetch it and its signature (the
// Base64 text of a minisign signature file).
struct UpdateOffer {
    SemVer version;
    std::string download_url;
    std::string signature;
};

using Bytes = std::vector<std::uint8_t>;

class UpdateClient {
public:
    virtual ~UpdateClient() = default;
    // None when there is no update (204, or a version not greater than ours).
    virtual Result<std::optional<UpdateOffer>> check() = 0;
    // The whole file, returned only once its signature verified against the
    // configured public key.
    virtual Result<Bytes> download(const UpdateOffer& offer) = 0;
    // Runs a verified installer in the configured install mode; the desktop
    // plug-in ends the process once the installer runs.
    virtual Result<void> install(const Bytes& installer) = 0;
};

using UpdateClientFactory =
    std::function<Result<std::unique_ptr<UpdateClient>>(const UpdaterSettings&)>;

class UpdaterBuilder {
public:
    UpdaterBuilder(UpdaterSettings settings, UpdateClientFactory factory);
    // Replaces the endpoints; refused (and nothing changed) unless every one is
    // an https URL.
    Result<void> endpoints(const std::vector<std::string>& urls);
    // Refused without an endpoint or with a public key that does not read.
    Result<std::unique_ptr<UpdateClient>> build() const;
    const UpdaterSettings& settings() const { return settings_; }

private:
    UpdaterSettings settings_;
    UpdateClientFactory factory_;
};

class Updater {
public:
    virtual ~Updater() = default;
    // A builder with the configured settings.
    virtual UpdaterBuilder builder() = 0;
};

}  // namespace tiffelo::shell
