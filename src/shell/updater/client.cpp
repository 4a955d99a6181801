/*
 * Implements the update client over https. check() asks the endpoints for a release manifest in
 * turn and turns the first reply into an offer. download() fetches the offered file and returns it
 * only after its minisign signature verifies against the key parsed at construction. install()
 * writes those bytes to a private file and starts it detached. client_factory() parses the public
 * key for each client it builds and gives it the settings, the current version and the started
 * callback.
 */
#include "shell/updater/client.hpp"

#include "shell/updater/endpoint.hpp"
#include "shell/updater/fetch.hpp"
#include "shell/updater/installer.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/spawn.hpp"

namespace tiffelo::updater {
namespace {

// Any 2xx status counts; offer_from handles 204 before this test.
bool success(long status) { return status >= 200 && status <= 299; }

class HttpsUpdateClient final : public shell::UpdateClient {
public:
    HttpsUpdateClient(shell::UpdaterSettings settings, PublicKey key, SemVer current,
                      std::function<void()> installer_started)
        : settings_(std::move(settings)),
          key_(key),
          current_(std::move(current)),
          installer_started_(std::move(installer_started)) {}

    // The endpoints in turn; the first that answers decides.
    shell::Result<std::optional<shell::UpdateOffer>> check() override {
        // Returned as is when the endpoint list is empty; otherwise each transport failure
        // replaces it, so only the last failure's text is reported.
        shell::Error last{"no update endpoint is configured"};
        for (const auto& endpoint : settings_.endpoints) {
            // Only a failed transfer moves on to the next endpoint. A reply with any status ends
            // the loop through offer_from: if A cannot connect and B answers 500, the result is
            // B's status error.
            auto reply = fetch(endpoint);
            if (!reply) {
                last = shell::Error{"fetching the release manifest failed: " + reply.error().text};
                continue;
            }
            return offer_from(*reply);
        }
        return fail(last);
    }

    shell::Result<shell::Bytes> download(const shell::UpdateOffer& offer) override {
        // The address and the signature text are checked before any fetch, so a bad offer costs no
        // transfer.
        if (auto checked = check_https_url(offer.download_url, "download address"); !checked)
            return fail(checked.error());
        auto signature = parse_signature(offer.signature);
        if (!signature) return fail(shell::Error{"the update's signature does not read: " + signature.error().text});
        auto reply = fetch(offer.download_url);
        if (!reply) return fail(shell::Error{"downloading the update failed: " + reply.error().text});
        if (!success(reply->status))
            return fail(shell::Error{"the download answered with status " + std::to_string(reply->status)});
        shell::Bytes bytes(reply->body.begin(), reply->body.end());
        // The bytes returned are the same buffer that was verified; a failed verify returns
        // nothing of the file.
        if (auto verified = verify(key_, *signature, bytes); !verified)
            return fail(shell::Error{"the update's signature does not verify: " + verified.error().text});
        return bytes;
    }

    shell::Result<void> install(const shell::Bytes& installer) override {
        auto file = write_private_installer(installer);
        if (!file) return fail(shell::Error{"writing the installer failed: " + file.error()});
        if (auto started = spawn_detached(*file, {installer_argument(settings_.install_mode)}); !started)
            return fail(shell::Error{"starting the installer failed: " + started.error().text});
        if (installer_started_) installer_started_();
        return {};
    }

private:
    shell::Result<std::optional<shell::UpdateOffer>> offer_from(const FetchReply& reply) const {
        // 204 means no update, and the body is never parsed.
        if (reply.status == 204) return std::optional<shell::UpdateOffer>{};
        if (!success(reply.status))
            return fail(shell::Error{"the update endpoint answered with status " + std::to_string(reply.status)});
        auto manifest = parse_manifest(reply.body);
        if (!manifest) return fail(shell::Error{manifest.error().text});
        // The platform entry is chosen before the version test, so a manifest without this
        // platform is an error even when its version is not newer.
        auto download = select_download(*manifest, platform_keys(settings_.installer_kind));
        if (!download) return fail(shell::Error{download.error().text});
        // Only a strictly greater version is offered; a manifest carrying our own version gives no
        // offer.
        if (!(manifest->version > current_)) return std::optional<shell::UpdateOffer>{};
        return std::optional<shell::UpdateOffer>(
            shell::UpdateOffer{manifest->version, std::move(download->url), std::move(download->signature)});
    }

    shell::UpdaterSettings settings_;
    // Used by every download's verify.
    PublicKey key_;
    SemVer current_;
    std::function<void()> installer_started_;
};

}  // namespace

// Example: install mode "passive" gives the single installer argument "--passive".
std::string installer_argument(const std::string& install_mode) { return "--" + install_mode; }

shell::UpdateClientFactory client_factory(SemVer current, std::function<void()> installer_started) {
    return [current = std::move(current), installer_started = std::move(installer_started)](
               const shell::UpdaterSettings& settings) -> shell::Result<std::unique_ptr<shell::UpdateClient>> {
        // The key is refused here too, so a factory called without build() still rejects a bad
        // key.
        auto key = parse_public_key(settings.pubkey);
        if (!key) return fail(shell::Error{"the updater's public key does not read: " + key.error().text});
        return std::unique_ptr<shell::UpdateClient>(
            std::make_unique<HttpsUpdateClient>(settings, *key, current, installer_started));
    };
}

}  // namespace tiffelo::updater
