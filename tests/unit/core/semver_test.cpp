/*
 * Checks SemVer::parse, to_string and the comparison operators: every accepted text prints back
 * unchanged, and ordering follows semantic-versioning precedence.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

namespace tiffelo {
namespace {

TEST(SemVer, ParsesAndPrints) {
    // Several forms are rejected: leading zeros in a numeric part or in a numeric prerelease
    // identifier, an empty prerelease, letters, and a missing patch number.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.1.6", true}, {"1.2.3-rc.1+build.5", true}, {"1.0.0+x", true},
        {"1.2", false},  {"01.2.3", false},            {"1.2.3-01", false},
        {"1.2.3-", false}, {"", false},                {"a.b.c", false},
    };
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.text);
        EXPECT_EQ(v.has_value(), c.valid) << c.text;
        if (v) {
            EXPECT_EQ(v->to_string(), c.text);
        }
    }
}

// Each version ranks below the next one. Prereleases rank below their release, and numeric
// identifiers compare by value, so beta.2 comes before beta.11. Build metadata is ignored.
TEST(SemVer, OrdersByPrecedence) {
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0",
                               "1.0.1",        "1.2.0",         "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
        EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1])) << ascending[i];
    EXPECT_EQ(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b"));
}

}  // namespace
}  // namespace tiffelo
