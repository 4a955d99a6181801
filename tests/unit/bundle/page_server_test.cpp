/*
 * Tests serve_page, clean_request_path and policy_with_hashes against an in-memory asset provider.
 * FakeAssets maps exact keys to content. It returns two script hashes for every page and a third
 * for /docs/index.html, so tests can see per-page hashes merged into the content security policy.
 * The parameterized cases fix how a target is cleaned and which key answers: the path itself, the
 * path with .html, the path with /index.html, or else /index.html. They also fix which content
 * type follows and when a policy is attached.
 */
#include "bundle/page_server.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace tiffelo::bundle;

namespace {

// Plain content by key; the hash sources of a small page set.
class FakeAssets : public AssetProvider {
public:
    // std::less<> is transparent, so find accepts a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> files{
        {"/index.html", "<!doctype html><title>index</title>"},
        {"/cup.html", "<!DOCTYPE html><title>cup</title>"},
        {"/cup.js", "console.log('cup')"},
        {"/main.js", "console.log('main')"},
        {"/main.css", "body{}"},
        {"/docs/index.html", "<html>docs</html>"},
    };
    std::optional<std::string> lookup(std::string_view key) const override {
        auto it = files.find(key);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    // Answers for any page name, even one with no file; only /docs/index.html gets the extra
    // inline hash.
    std::vector<HashSource> hash_sources(std::string_view page) const override {
        std::vector<HashSource> out{{HashKind::Script, "'sha256-cup'"}, {HashKind::Script, "'sha256-main'"}};
        if (page == "/docs/index.html") out.push_back({HashKind::Script, "'sha256-inline'"});
        return out;
    }
};

constexpr std::string_view policy =
    "default-src 'self'; img-src 'self' https: http: data: blob:; media-src 'self' https: http: blob: data:; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost";

// The global policy plus a new script-src directive: 'self' first, then the two hashes FakeAssets
// gives every page, in the order it returns them.
const std::string page_policy =
    "default-src 'self'; img-src 'self' https: http: data: blob:; media-src 'self' https: http: blob: data:; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost; "
    "script-src 'self' 'sha256-cup' 'sha256-main'";

struct Case {
    std::string target;
    std::string served_key;  // whose content answers
    std::string content_type;
    // True exactly when the served body is an HTML page, including the /index.html fallback.
    bool has_policy;
};

class ServeCase : public testing::TestWithParam<Case> {};

TEST_P(ServeCase, AnswersWithTheRightFileTypeAndPolicy) {
    FakeAssets assets;
    const auto& c = GetParam();
    const auto r = serve_page(assets, policy, c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, assets.files.at(c.served_key));
    EXPECT_EQ(r.content_type, c.content_type);
    if (c.has_policy)
        EXPECT_EQ(r.content_security_policy, page_policy);
    else
        EXPECT_FALSE(r.content_security_policy);
}

// The query and fragment are cut at whichever of '?' or '#' comes first; one trailing slash is
// dropped; %6D decodes to 'm'. Unmatched keys fall back to /index.html with its policy, but the
// type still comes from the requested extension, as in /MAIN.CSS giving text/css.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeCase,
    testing::Values(Case{"", "/index.html", "text/html", true}, Case{"/", "/index.html", "text/html", true},
                    Case{"/index.html", "/index.html", "text/html", true},
                    Case{"/cup", "/cup.html", "text/html", true},  // second try: /cup.html
                    Case{"/cup.html", "/cup.html", "text/html", true},
                    Case{"/cup.js?v=2#top", "/cup.js", "text/javascript", false},
                    Case{"/cup.js#top?v=2", "/cup.js", "text/javascript", false},
                    Case{"/main.css/", "/main.css", "text/css", false},
                    Case{"/%6Dain.js", "/main.js", "text/javascript", false},
                    // keys match byte for byte; the type comes from the requested extension, any case
                    Case{"/CUP.HTML", "/index.html", "text/html", true},
                    Case{"/MAIN.CSS", "/index.html", "text/css", true},
                    Case{"/nothing/here", "/index.html", "text/html", true},
                    Case{"/%FF%FE.js", "/index.html", "text/javascript", true}));

TEST(ServePage, PagePolicyTakesThePagesOwnSourcesAfterTheGlobalOnes) {
    FakeAssets assets;
    const auto r = serve_page(assets, policy, "/docs");  // third try: /docs/index.html
    EXPECT_EQ(r.body, assets.files.at("/docs/index.html"));
    EXPECT_EQ(r.content_type, "text/html");
    // The page's own inline hash goes after the shared ones in the same script-src.
    EXPECT_EQ(r.content_security_policy, page_policy + " 'sha256-inline'");
}

TEST(ServePage, WithoutIndexAMissingPathIsA500NamingTheCleanedPath) {
    FakeAssets assets;
    assets.files.erase("/index.html");
    // The 500 body names the cleaned path: the leading slash removed, %20 decoded, the query and
    // the trailing slash cut.
    const auto r = serve_page(assets, policy, "/gone%20away/?x=1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: gone away");
    EXPECT_FALSE(r.content_security_policy);
    // "/" cleans to index.html, so that is the name reported when the index itself is missing.
    EXPECT_EQ(serve_page(assets, policy, "/").body, "asset not found: index.html");
}

// At most one leading and one trailing '/' are removed and the path is cut at '?' or '#'.
// Well-formed %XX pairs are decoded; malformed escapes stay as written. Invalid UTF-8 becomes
// U+FFFD (EF BF BD). %C3%28 gives one replacement then '(' because 28 is no continuation byte; the
// cut-off %E2%82 gives a single replacement; the surrogate ED A0 80 gives one per byte.
TEST(CleanRequestPath, CutsDecodesAndReplacesInvalidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"///", "/"},  // only one trailing "/" and one leading "/" go
        {"/a/b/", "a/b"},
        {"/a?b#c", "a"},
        {"/a%2Fb", "a/b"},
        {"/%", "%"},
        {"/%4", "%4"},
        {"/%zz", "%zz"},
        {"/caf%C3%A9", "caf\xC3\xA9"},
        {"/%C3%28", "\xEF\xBF\xBD("},
        {"/%E2%82", "\xEF\xBF\xBD"},
        {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
        {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_request_path(in), out) << in;
}

TEST(PolicyWithHashes, AddsSelfOnceAndKeepsSourceOrder) {
    const std::vector<HashSource> sources{{HashKind::Style, "'sha256-s'"}, {HashKind::Script, "'sha256-a'"},
                                          {HashKind::Script, "'sha256-b'"}};
    // Runs of spaces are collapsed and directives rejoined with "; ". Script hashes extend the
    // existing script-src without a second 'self', and the style hashes open a new style-src
    // directive at the end, led by 'self'.
    EXPECT_EQ(policy_with_hashes("default-src 'self';  script-src 'self' x.test ", sources),
              "default-src 'self'; script-src 'self' x.test 'sha256-a' 'sha256-b'; style-src 'self' 'sha256-s'");
    // An existing script-src without 'self' gets it appended after its own sources and before the
    // hashes.
    EXPECT_EQ(policy_with_hashes("script-src x.test", {{HashKind::Script, "'h'"}}), "script-src x.test 'self' 'h'");
    // With no sources the policy is returned as is.
    EXPECT_EQ(policy_with_hashes("default-src 'self'", {}), "default-src 'self'");
}

}  // namespace
