/*
 * Parses a release manifest's JSON and picks the download for this machine. A manifest needs a
 * semantic version, may carry string notes and pub_date, and has either a platforms object whose
 * entries each hold url and signature or, without platforms, a top-level url and signature.
 * parse_manifest sets exactly one of platforms and download to match, and select_download relies
 * on that. platform_keys gives the order in which select_download tries the platform entries.
 */
#include "shell/updater/manifest.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace tiffelo::updater {
namespace {

ManifestError error(std::string text) { return ManifestError{std::move(text)}; }

// A string member: none when absent; an error when it is there but no string.
Result<std::optional<std::string>, ManifestError> string_member(const boost::json::object& object,
                                                                 std::string_view key, std::string_view where) {
    // Three outcomes: absent gives an empty optional, a string gives its text, and any other JSON
    // type is an error naming the key and where it sits.
    auto* value = object.if_contains(key);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return fail(error("`" + std::string(key) + "` " + std::string(where) + " is not a string"));
    return std::optional<std::string>(std::string(value->get_string()));
}

Result<Download, ManifestError> download_of(const boost::json::object& object, std::string_view where) {
    auto url = string_member(object, "url", where);
    if (!url) return fail(url.error());
    auto signature = string_member(object, "signature", where);
    if (!signature) return fail(signature.error());
    // Both type checks come before either presence check: {"url": 5} fails as not a string, while
    // {"signature": "s"} fails with url missing.
    if (!*url) return fail(error("`url` " + std::string(where) + " is missing"));
    if (!*signature) return fail(error("`signature` " + std::string(where) + " is missing"));
    return Download{std::move(**url), std::move(**signature)};
}

}  // namespace

Result<Manifest, ManifestError> parse_manifest(std::string_view body) {
    boost::system::error_code ec;
    auto value = boost::json::parse(body, ec);
    // Any parse failure, an empty body included, is reported with boost's message.
    if (ec) return fail(error("the release manifest is not JSON: " + ec.message()));
    if (!value.is_object()) return fail(error("the release manifest is not a JSON object"));
    const auto& object = value.get_object();

    Manifest manifest;
    auto version = string_member(object, "version", "of the release");
    if (!version) return fail(version.error());
    if (!*version) return fail(error("`version` of the release is missing"));
    auto parsed = SemVer::parse(**version);
    // The text must be a string that SemVer::parse accepts; the error quotes it.
    if (!parsed) return fail(error("`version` " + **version + " is not a semantic version"));
    manifest.version = std::move(*parsed);

    auto notes = string_member(object, "notes", "of the release");
    if (!notes) return fail(notes.error());
    // notes and pub_date may be absent, but when present they must be strings.
    manifest.notes = std::move(*notes);
    auto pub_date = string_member(object, "pub_date", "of the release");
    if (!pub_date) return fail(pub_date.error());
    manifest.pub_date = std::move(*pub_date);

    // When platforms is present, any top-level url and signature are ignored.
    if (auto* platforms = object.if_contains("platforms")) {
        if (!platforms->is_object()) return fail(error("`platforms` is not an object"));
        // Set before the loop, so an empty platforms object gives an empty map, and
        // select_download later reports the platform as missing.
        manifest.platforms.emplace();
        for (const auto& [key, entry] : platforms->get_object()) {
            const std::string where = "of platform " + std::string(key);
            // One bad entry for any platform rejects the whole manifest, not only that entry.
            if (!entry.is_object()) return fail(error("the entry " + where + " is not an object"));
            auto download = download_of(entry.get_object(), where);
            if (!download) return fail(download.error());
            manifest.platforms->emplace(std::string(key), std::move(*download));
        }
    } else {
        auto download = download_of(object, "of the release");
        if (!download) return fail(download.error());
        manifest.download = std::move(*download);
    }
    return manifest;
}

std::vector<std::string> platform_keys(const std::optional<std::string>& installer_kind) {
    std::vector<std::string> keys;
    // Example: kind "deb" gives {"linux-x86_64-deb", "linux-x86_64"}; without a kind only
    // "linux-x86_64". The bare key always comes last.
    if (installer_kind) keys.push_back(std::string(platform_key) + "-" + *installer_kind);
    keys.emplace_back(platform_key);
    return keys;
}

Result<Download, ManifestError> select_download(const Manifest& manifest, const std::vector<std::string>& keys) {
    // Without platforms, parse_manifest has set download, so this dereference holds for any
    // manifest it produced.
    if (!manifest.platforms) return *manifest.download;
    // The first key in list order that is present wins, so the installer-specific entry beats the
    // bare one.
    for (const auto& key : keys)
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
    // With platform_keys' list the last key is the bare platform key, so the text names it.
    return fail(error("the platform " + keys.back() + " is not in the manifest's `platforms`"));
}

}  // namespace tiffelo::updater
