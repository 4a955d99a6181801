#pragma once
// The release manifest an update endpoint serves, and the entry for this
// machine's platform.

#include "core/result.hpp"
#include "core/semver.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::updater {

struct Download {
    std::string url;
    std::string signature;
};

struct Manifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, Download, std::less<>>> platforms;
    std::optional<Download> download;  // top-level url and signature, without platforms
};

// The manifest's keys as they must be; the text says what is wrong.
struct ManifestError {
    std::string text;
};

Result<Manifest, ManifestError> parse_manifest(std::string_view body);

// This machine's platform key.
inline constexpr std::string_view platform_key = "linux-x86_64";

// The keys to try in order: "<platform>-<kind>" when there is an installer
// kind, then "<platform>".
std::vector<std::string> platform_keys(const std::optional<std::string>& installer_kind);

// The first platform entry among `keys`, or the top-level download without
// platforms.
Result<Download, ManifestError> select_download(const Manifest& manifest, const std::vector<std::string>& keys);

}  // namespace tiffelo::updater
