#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) with SemVer 2.0.0 precedence.
// Written by hand: a parse, a print and a comparison are all we need.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tiffelo {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // without the leading "-"
    std::string build;  // without the leading "+"; ignored by comparisons

    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace tiffelo
