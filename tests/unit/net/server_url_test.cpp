// normalize_server_url and the URL parser against a table of typed addresses.
// The third column is what node's built-in URL (a WHATWG parser) makes of the
// prepared text; one test asks node again so the table cannot drift.

#include "core/json/write.hpp"
#include "core/text.hpp"
#include "net/server_url.hpp"
#include "net/web_url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::net {
namespace {

// normalize_server_url must return prepared exactly when href is set, so acceptance follows the
// parser's verdict on the prepared text.
struct UrlCase {
    std::string typed;
    std::string prepared;             // after trimming, "/" removal and the scheme rule
    std::optional<std::string> href;  // node's href of `prepared`; none: refused
};

std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

const UrlCase url_cases[] = {
    {"example.com", "https://example.com", "https://example.com/"},
    {"  example.com/  ", "https://example.com", "https://example.com/"},
    {"example.com///", "https://example.com", "https://example.com/"},
    {"http://example.com", "http://example.com", "http://example.com/"},
    {"https://example.com:8443/", "https://example.com:8443", "https://example.com:8443/"},
    {"EXAMPLE.com", "https://EXAMPLE.com", "https://example.com/"},
    {"HTTPS://example.com", "https://HTTPS://example.com", "https://https//example.com"},
    {"Http://x.org", "https://Http://x.org", "https://http//x.org"},
    {"https://", "https://https:", "https://https/"},
    {"", "https://", std::nullopt},
    {"   ", "https://", std::nullopt},
    {" / // ", "https:/// ", std::nullopt},
    {"exa mple.com", "https://exa mple.com", std::nullopt},
    {"example.com:abc", "https://example.com:abc", std::nullopt},
    {"example.com:65535", "https://example.com:65535", "https://example.com:65535/"},
    {"example.com:65536", "https://example.com:65536", std::nullopt},
    {"example.com:0", "https://example.com:0", "https://example.com:0/"},
    {"example.com:00443", "https://example.com:00443", "https://example.com/"},
    {"example.com:-1", "https://example.com:-1", std::nullopt},
    {"example.com/path/", "https://example.com/path", "https://example.com/path"},
    {"example.com/a/../b", "https://example.com/a/../b", "https://example.com/b"},
    {"example.com/a b", "https://example.com/a b", "https://example.com/a%20b"},
    {"example.com?x=1", "https://example.com?x=1", "https://example.com/?x=1"},
    {"example.com#frag", "https://example.com#frag", "https://example.com/#frag"},
    {"user:pw@example.com", "https://user:pw@example.com", "https://user:pw@example.com/"},
    {"@example.com", "https://@example.com", "https://example.com/"},
    {"user@", "https://user@", std::nullopt},
    {"[::1]", "https://[::1]", "https://[::1]/"},
    {"[::1]:8080", "https://[::1]:8080", "https://[::1]:8080/"},
    {"[1:2:3:4:5:6:7:8]", "https://[1:2:3:4:5:6:7:8]", "https://[1:2:3:4:5:6:7:8]/"},
    {"[1:2:3:4:5:6:7:8:9]", "https://[1:2:3:4:5:6:7:8:9]", std::nullopt},
    {"[::ffff:192.168.0.1]", "https://[::ffff:192.168.0.1]", "https://[::ffff:c0a8:1]/"},
    {"[fe80::1%eth0]", "https://[fe80::1%eth0]", std::nullopt},
    {"[::1", "https://[::1", std::nullopt},
    {"127.0.0.1", "https://127.0.0.1", "https://127.0.0.1/"},
    {"127.1", "https://127.1", "https://127.0.0.1/"},
    {"0x7f.0.0.1", "https://0x7f.0.0.1", "https://127.0.0.1/"},
    {"0177.0.0.1", "https://0177.0.0.1", "https://127.0.0.1/"},
    {"256.0.0.1", "https://256.0.0.1", std::nullopt},
    {"1.2.3.4.5", "https://1.2.3.4.5", std::nullopt},
    {"4294967295", "https://4294967295", "https://255.255.255.255/"},
    {"4294967296", "https://4294967296", std::nullopt},
    {"1.2.3.09", "https://1.2.3.09", std::nullopt},
    {"foo.1", "https://foo.1", std::nullopt},
    {"caf\xc3\xa9"".nl", "https://caf\xc3\xa9"".nl", "https://xn--caf-dma.nl/"},
    {"fa\xc3\x9f"".de", "https://fa\xc3\x9f"".de", "https://xn--fa-hia.de/"},
    {"xn--caf-dma.nl", "https://xn--caf-dma.nl", "https://xn--caf-dma.nl/"},
    {"xn--a.nl", "https://xn--a.nl", std::nullopt},
    {"m\xc3\xbc""nchen.DE", "https://m\xc3\xbc""nchen.DE", "https://xn--mnchen-3ya.de/"},
    {"a..b", "https://a..b", "https://a..b/"},
    {"-leading.com", "https://-leading.com", "https://-leading.com/"},
    {"ex%41mple.com", "https://ex%41mple.com", "https://example.com/"},
    {"ex%zzmple.com", "https://ex%zzmple.com", std::nullopt},
    {"exa<mple.com", "https://exa<mple.com", std::nullopt},
    {"exa^mple.com", "https://exa^mple.com", std::nullopt},
    {"exa|mple.com", "https://exa|mple.com", std::nullopt},
    {"exa_mple.com", "https://exa_mple.com", "https://exa_mple.com/"},
    {"tab\there.com", "https://tab\there.com", "https://tabhere.com/"},
    {"example.com\xe3\x80\x82""org", "https://example.com\xe3\x80\x82""org", "https://example.com.org/"},
    {"localhost:3000", "https://localhost:3000", "https://localhost:3000/"},
    {"http://localhost:3000/api", "http://localhost:3000/api", "http://localhost:3000/api"},
    {"ftp://example.com", "https://ftp://example.com", "https://ftp//example.com"},
    {"http:/example.com", "https://http:/example.com", "https://http/example.com"},
    {"http:example.com", "https://http:example.com", std::nullopt},
    {"https://HTTPS://example.com", "https://HTTPS://example.com", "https://https//example.com"},
    {"\xc2\xa0""example.com\xe2\x80\x83""", "https://example.com", "https://example.com/"},
    {"\xe2\x80\x8b""example.com", "https://\xe2\x80\x8b""example.com", "https://example.com/"},
    {"example.com:8080/x?y#z", "https://example.com:8080/x?y#z", "https://example.com:8080/x?y#z"},
    // Labels longer than ICU's punycode step takes (1000 code points).
    {repeat("\xc3\xa9", 1001) + ".nl", "https://" + repeat("\xc3\xa9", 1001) + ".nl",
     "https://xn--9c" + repeat("a", 1001) + ".nl/"},
    {"a" + repeat("\xc3\xbc", 1200) + "b.de/x", "https://a" + repeat("\xc3\xbc", 1200) + "b.de/x",
     "https://xn--ab-xk" + repeat("a", 1200) + ".de/x"},
    {repeat("\xc3\xa9", 1001) + ".x\xe2\x80\x8d.nl", "https://" + repeat("\xc3\xa9", 1001) + ".x\xe2\x80\x8d.nl", std::nullopt},
};

// The refusal cases are checked only for refusal, since prepared is never returned for them.
TEST(ServerUrl, NormalizesOrRefusesLikeTheUrlStandard) {
    for (const auto& c : url_cases) {
        SCOPED_TRACE(c.typed.substr(0, 60));
        auto result = normalize_server_url(c.typed);
        if (c.href) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, c.prepared);  // the typed text, not the parsed form
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

// The same table on the parser alone: prepared text in, node's href or refusal out.
TEST(ServerUrl, ParsesToTheSameHrefAsABrowser) {
    for (const auto& c : url_cases) {
        SCOPED_TRACE(c.prepared.substr(0, 60));
        auto url = parse_web_url(c.prepared);
        ASSERT_EQ(url.has_value(), c.href.has_value());
        if (url) {
            EXPECT_EQ(url->href(), *c.href);
        }
    }
}

// What node's URL makes of each text: its href, or "!" when it refuses.
std::vector<std::string> node_hrefs(const std::vector<std::string>& texts) {
    // EXPECT rather than ASSERT, since this is a helper returning a value. Without node the output
    // stays short, and the callers' size checks fail.
    EXPECT_EQ(std::system("node --version > /dev/null 2>&1"), 0) << "node is needed as the URL oracle";
    // The process id keeps simultaneous runs from sharing input files.
    auto dir = std::filesystem::temp_directory_path() / ("url-oracle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The texts go through a JSON file rather than the command line, so spaces, quotes, tabs and
    // NUL bytes reach node intact.
    std::string json = "[";
    for (const auto& text : texts) {
        if (json.size() > 1) json += ",";
        json::write_string(text, json);
    }
    json += "]";
    std::ofstream(dir / "in.json") << json;
    // The script prints one line per input, in order, with "!" where new URL throws. The caller
    // matches lines to texts by index.
    std::string script =
        "const a = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
        "for (const s of a) { let h = '!'; try { h = new URL(s).href } catch (e) {} console.log(h) }";
    std::ofstream(dir / "oracle.js") << script;
    std::string command = "node " + (dir / "oracle.js").string() + " " + (dir / "in.json").string();
    std::vector<std::string> out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string text;
        char buffer[4096];
        while (auto n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        // A non-zero exit means node failed part way, even if some lines came out.
        EXPECT_EQ(pclose(pipe), 0);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) out.push_back(line);
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(out.size(), texts.size()) << "node answered every text";
    return out;
}

// Addresses made of each base with one piece put in at every place after
// `scheme_end` (and in place of the character there); whole code points only,
// since node reads the texts as UTF-8.
std::vector<std::string> generated_addresses(std::span<const std::string> bases, std::span<const std::string> pieces,
                                             std::string_view scheme_end) {
    std::vector<std::string> texts;
    for (const auto& base : bases)
        for (std::size_t at = base.find(scheme_end) + scheme_end.size(); at <= base.size(); ++at)
            for (const auto& piece : pieces) {
                texts.push_back(base.substr(0, at) + piece + base.substr(at));
                if (at < base.size()) texts.push_back(base.substr(0, at) + piece + base.substr(at + 1));
            }
    // A replacement can split a multi-byte character; such texts are dropped because node reads
    // the file as UTF-8.
    std::erase_if(texts, [](const std::string& t) { return !is_valid_utf8(t); });
    return texts;
}

// Compares the table's href column with node, row by row in table order, with "!" meaning refused.
TEST(ServerUrl, TableAgreesWithNode) {
    std::vector<std::string> prepared;
    for (const auto& c : url_cases) prepared.push_back(c.prepared);
    auto hrefs = node_hrefs(prepared);
    ASSERT_EQ(hrefs.size(), prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        SCOPED_TRACE(prepared[i].substr(0, 60));
        EXPECT_EQ(hrefs[i], url_cases[i].href.value_or("!"));
    }
}

// Addresses made by putting one piece at every place after the scheme: the
// parser and node agree on each, refused or not, and on the href.
TEST(WebUrl, GeneratedAddressesAgreeWithNode) {
    // Bases cover userinfo, port, path, query and fragment, a bracketed IPv6 host, a non-ASCII
    // host and an IPv4 host.
    const std::string bases[] = {"https://user:pw@example.com:8080/a/b?c=d#e", "http://[::1]/x", "ws://caf\xc3\xa9.nl/",
                                 "https://10.0.0.1"};
    const std::string pieces[] = {"", "/", "\\", ":", "@", "[", "]", "%", "%41", "%2e", ".", "..", " ", "\t", "#", "?",
                                  "0x", "xn--", "\xc3\xa9", "\xc3\x9f", "\xe3\x80\x82", "\xef\xbc\x8e", "\xc2\xad",
                                  "\xe2\x80\x8d", "^", "|", "<", "1"};
    const auto texts = generated_addresses(bases, pieces, "://");
    auto hrefs = node_hrefs(texts);
    ASSERT_EQ(hrefs.size(), texts.size());
    std::size_t refused = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string shown;
        json::write_string(texts[i], shown);
        SCOPED_TRACE(shown);
        auto url = parse_web_url(texts[i]);
        EXPECT_EQ(url ? url->href() : std::string("!"), hrefs[i]);
        refused += !url;
    }
    // Both bounds make sure the generated set reaches refusals and acceptances alike.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, texts.size());
}

// The same for URLs of other schemes, which only other_scheme_href reads.
TEST(WebUrl, GeneratedAddressesOfOtherSchemesAgreeWithNode) {
    // Bases include a host with a percent escape, a path-only URL and a mailto form, which has no
    // "//".
    const std::string bases[] = {"foo://user:pw@Ex%41mple.com:8080/a/b?c=d#e", "foo://[::1]/x", "foo:/a/b?c",
                                 "mailto:sam@example.com?s=1#t", "foo://x"};
    const std::string pieces[] = {"", "/", "//", "\\", ":", "@", "[", "]", "%", "%2e", ".", "..", " ", "\t", "#", "?",
                                  "\xc3\xa9", "^", "|", "<", "1", "\x7f", std::string("\0", 1)};
    // The split is at the first ":", which in every base here ends the scheme.
    const auto texts = generated_addresses(bases, pieces, ":");
    // Where node departs from the Standard (it drops the path of a ".." right
    // after the host): the Standard's href.
    const std::map<std::string, std::string> standard{{"foo://[::1]/..", "foo://[::1]/"}};
    auto hrefs = node_hrefs(texts);
    ASSERT_EQ(hrefs.size(), texts.size());
    std::size_t refused = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string shown;
        json::write_string(texts[i], shown);
        SCOPED_TRACE(shown);
        // parse_web_url must refuse all of these, leaving other_scheme_href as their only reader.
        EXPECT_FALSE(parse_web_url(texts[i]));
        auto href = other_scheme_href(texts[i]);
        auto known = standard.find(texts[i]);
        EXPECT_EQ(href.value_or("!"), known == standard.end() ? hrefs[i] : known->second);
        refused += !href;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, texts.size());
    // The scheme check ignores case ("FTP") and also covers file, which parse_web_url refuses as
    // well.
    for (const char* special : {"https://x/", "ws://x", "file:///x", "FTP://x"}) EXPECT_FALSE(other_scheme_href(special));
}

// The host is lowercased. target is path plus query. host_for_connect drops the IPv6 brackets. FTP
// is accepted, and its default port 21 is left out of the href. file, mailto and relative text are
// refused.
TEST(WebUrl, ServesRequestsAndWebSockets) {
    auto url = parse_web_url("wss://Example.com:443/api/ws?x=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->effective_port(), 443);
    EXPECT_EQ(url->target(), "/api/ws?x=1");
    auto v6 = parse_web_url("ws://[::1]:8080/api/ws");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host_for_connect(), "::1");
    EXPECT_EQ(v6->effective_port(), 8080);
    EXPECT_FALSE(parse_web_url("file:///etc/passwd"));
    EXPECT_FALSE(parse_web_url("mailto:x@example.com"));
    auto ftp = parse_web_url("FTP://example.com:21/a");
    ASSERT_TRUE(ftp);
    EXPECT_EQ(ftp->href(), "ftp://example.com/a");
    EXPECT_FALSE(parse_web_url("/relative"));
}

}  // namespace
}  // namespace tiffelo::net
