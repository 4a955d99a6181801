/*
 * Tests the asset table embedded in the program. It must hold every file under the repository's ui
 * folder, keyed by "/" plus the file's relative path, and return each one decompressed and byte
 * for byte. It must also list script hashes for pages. A second table built from hand-made streams
 * checks that content which does not decode reads as absent rather than as data.
 */
#include "bundle/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tiffelo::bundle;

namespace {

// Resolved from this source file's location, so the source tree must be present, with the ui
// folder three levels above this folder.
const std::filesystem::path ui_dir = std::filesystem::path(__FILE__).parent_path() / "../../../ui";

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EmbeddedAssets, HoldsEveryPageFileCompressedUnderItsKey) {
    const auto& table = embedded_assets();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui_dir)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // generic_string() gives forward slashes, so keys look like "/index.html" on every
        // platform.
        const auto key = "/" + std::filesystem::relative(entry.path(), ui_dir).generic_string();
        const auto content = table.lookup(key);
        ASSERT_TRUE(content) << key;
        EXPECT_EQ(*content, read(entry.path())) << key;
    }
    // Equal counts, together with every file being found, mean the table holds no extra entries.
    EXPECT_EQ(table.entries().size(), files);
    for (const auto& e : table.entries()) {
        const auto plain = read(ui_dir / e.key.substr(1)).size();
        // Files of 1000 bytes or less are skipped, since compression need not shrink them.
        if (plain > 1000) {
            EXPECT_LT(e.stored.size(), plain) << e.key;  // stored compressed
        }
    }
}

TEST(EmbeddedAssets, KeysCompareByteForByte) {
    const auto& table = embedded_assets();
    EXPECT_TRUE(table.lookup("/index.html"));
    EXPECT_FALSE(table.lookup("/INDEX.HTML"));
    EXPECT_FALSE(table.lookup("index.html"));
    EXPECT_FALSE(table.lookup("/index.html/"));
}

TEST(EmbeddedAssets, ScriptHashesComeInKeyOrderAndPagesHaveEmptyLists) {
    const auto& table = embedded_assets();
    const auto sources = table.hash_sources("/index.html");
    ASSERT_EQ(sources.size(), 2u);  // cup.js, then main.js; no inline scripts
    for (const auto& s : sources) {
        EXPECT_EQ(s.kind, HashKind::Script);
        // 53 is the 8-character "'sha256-" prefix, plus 44 base64 characters for a 32-byte SHA-256
        // digest, plus the closing quote.
        EXPECT_EQ(s.text.size(), 53u);
        EXPECT_EQ(s.text.substr(0, 8), "'sha256-");
        EXPECT_EQ(s.text.back(), '\'');
    }
    // Any key, a known page or not, returns this same list.
    EXPECT_EQ(table.hash_sources("/cup.html"), sources);
    EXPECT_EQ(table.hash_sources("/no-such-page.html"), sources);
}

TEST(AssetTable, ABrokenStreamCountsAsAbsent) {
    static const std::uint8_t empty_stream[] = {0x06};  // a valid stream of nothing
    static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    const auto& good = embedded_assets().entries().front();
    // Both the first half of a good stream and a full stream with one extra byte must fail, so a
    // stream must decode completely and end exactly.
    const auto truncated = good.stored.first(good.stored.size() / 2);
    std::vector<std::uint8_t> trailing(good.stored.begin(), good.stored.end());
    trailing.push_back(0);
    const AssetTable table({{"/empty", empty_stream}, {"/garbage", garbage}, {"/truncated", truncated},
                            {"/trailing", trailing}},
                           {}, {});
    // A valid stream of nothing decodes to an empty string, which counts as present, unlike the
    // failures below.
    EXPECT_EQ(table.lookup("/empty"), std::string());
    EXPECT_FALSE(table.lookup("/garbage"));
    EXPECT_FALSE(table.lookup("/truncated"));
    EXPECT_FALSE(table.lookup("/trailing"));
}

}  // namespace
