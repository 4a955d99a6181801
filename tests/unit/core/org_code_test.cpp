/*
 * Table test for clean_org_code, which trims Unicode white space and byte-order marks and drops
 * inner spaces and other characters. It upper-cases with full case mapping, so ß and the fi
 * ligature each become two letters. It keeps ASCII letters, digits and hyphens, dropping accented
 * and full-width letters. A result of fewer than 3 or more than 16 characters, counted after
 * cleaning, gives nullopt. Each case's name becomes the test name.
 */
#include "core/org_code.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
};

const Case cases[] = {
    {"plain", "abc-123", "ABC-123"},
    {"outer white space", " \t abc-12 \r\n", "ABC-12"},
    {"unicode white space", "\u00A0\u2003abc\u3000\u2029", "ABC"},
    {"leading byte-order marks", "\uFEFF\uFEFFabc", "ABC"},
    {"inner space dropped", "abc def", "ABCDEF"},
    {"sharp s becomes two letters", "stra\u00DFe", "STRASSE"},
    {"ligature fi becomes two letters", "\uFB01sh", "FISH"},
    {"dotless i upper-cases to ASCII", "\u0131x-1", "IX-1"},
    {"umlaut dropped", "\u00E4bcd", "BCD"},
    {"full-width letters dropped", "\uFF41\uFF42\uFF43", std::nullopt},
    {"zero-width space dropped", "a\u200Bbc", "ABC"},
    {"invalid UTF-8 dropped", "ab\xff\xfe" "cd", "ABCD"},
    {"sixteen characters", "abcdefghijklmnop", "ABCDEFGHIJKLMNOP"},
    {"seventeen characters", "abcdefghijklmnopq", std::nullopt},
    {"two characters", "ab", std::nullopt},
    {"three hyphens", "---", "---"},
    {"two hyphens", "--", std::nullopt},
    {"only spaces", "     ", std::nullopt},
    {"empty", "", std::nullopt},
    {"counted after cleaning", "a!b@c#", "ABC"},
};

class CleanOrgCode : public ::testing::TestWithParam<Case> {};

TEST_P(CleanOrgCode, Cleans) { EXPECT_EQ(tiffelo::clean_org_code(GetParam().input), GetParam().expected); }

// GoogleTest parameter names may hold only letters, digits and underscores, so every other
// character in the case name is turned into '_'.
INSTANTIATE_TEST_SUITE_P(Table, CleanOrgCode, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
