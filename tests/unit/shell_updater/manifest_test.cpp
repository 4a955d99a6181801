/*
 * Checks update manifest parsing and download selection. With a per-platform table, the entry
 * under the installer kind's key wins if present; otherwise the plain platform key is used. A
 * manifest without platforms uses its top-level url and signature. Bodies that are not a valid
 * manifest are refused with a non-empty error text, and a table without this machine's key fails
 * selection with an error naming that key.
 */
#include "shell/updater/manifest.hpp"

#include <gtest/gtest.h>

using namespace tiffelo::updater;

namespace {

TEST(Manifest, ReadsTheEntryForThisPlatform) {
    // The expected URLs rely on platform_keys yielding linux-x86_64 keys on the test machine.
    const std::string with_kinds = R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{
        "linux-x86_64":{"url":"https://h/plain","signature":"s1"},
        "linux-x86_64-deb":{"url":"https://h/deb","signature":"s2"},
        "windows-x86_64":{"url":"https://h/win","signature":"s3"}}})";
    const std::string without_platforms = R"({"version":"1.0.0-rc.1","url":"https://h/top","signature":"s4"})";
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> kind;
        std::string url;
    };
    // Example: kind "deb" tries "linux-x86_64-deb" first; "rpm" finds no such key and falls back
    // to "linux-x86_64".
    const std::vector<Case> cases{
        {"no installer kind: the plain key", with_kinds, std::nullopt, "https://h/plain"},
        {"the installer kind's key first", with_kinds, "deb", "https://h/deb"},
        {"an unknown kind falls back to the plain key", with_kinds, "rpm", "https://h/plain"},
        {"without platforms: the top-level download", without_platforms, "deb", "https://h/top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = parse_manifest(c.body);
        ASSERT_TRUE(manifest) << manifest.error().text;
        // platform_keys builds the ordered list of keys, and select_download takes the first one
        // present.
        auto download = select_download(*manifest, platform_keys(c.kind));
        ASSERT_TRUE(download) << download.error().text;
        EXPECT_EQ(download->url, c.url);
    }
    // A pre-release version survives parsing and printing unchanged.
    auto top = parse_manifest(without_platforms);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->version.to_string(), "1.0.0-rc.1");
    // The optional download is present because the body has a top-level url and signature.
    EXPECT_EQ(top->download->signature, "s4");
}

TEST(Manifest, RefusesBodiesThatAreNoManifest) {
    // Each body breaks exactly one rule; "2.0" lacks a patch number, so it is not a semantic
    // version.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not JSON", "<html>"},
        {"not an object", R"(["0.2.0"])"},
        {"no version", R"({"url":"https://h/a","signature":"s"})"},
        {"version not a string", R"({"version":2,"url":"https://h/a","signature":"s"})"},
        {"version not semantic", R"({"version":"2.0","url":"https://h/a","signature":"s"})"},
        {"no platforms and no url", R"({"version":"0.2.0","signature":"s"})"},
        {"no platforms and no signature", R"({"version":"0.2.0","url":"https://h/a"})"},
        {"notes not a string", R"({"version":"0.2.0","notes":1,"url":"https://h/a","signature":"s"})"},
        {"platforms not an object", R"({"version":"0.2.0","platforms":[]})"},
        {"platform entry without signature", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        auto manifest = parse_manifest(body);
        ASSERT_FALSE(manifest);
        EXPECT_FALSE(manifest.error().text.empty());
    }
}

TEST(Manifest, PlatformsWithoutThisMachineFailTheCheck) {
    auto manifest = parse_manifest(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"}}})");
    ASSERT_TRUE(manifest);
    auto download = select_download(*manifest, platform_keys(std::nullopt));
    ASSERT_FALSE(download);
    // The error names the key that was looked for, so the missing platform is visible.
    EXPECT_NE(download.error().text.find("linux-x86_64"), std::string::npos);
}

}  // namespace
