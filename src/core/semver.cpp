/*
 * Parses, prints and orders semantic versions. parse cuts the build at the first "+", then the
 * pre-release at the first "-" of what remains, and only then splits the core on "."; the helpers
 * check identifier lists and core numbers. The comparison orders the core numerically, then
 * pre-release identifiers one by one.
 */
#include "core/semver.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>
#include <vector>

namespace tiffelo {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> numeric(std::string_view s) {
    // "01" is rejected while "0" alone passes; from_chars still fails above 2^64-1, so an overlong
    // number gives none.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always yields at least one piece: "" gives [""] and "a..b" gives ["a", "", "b"], so empty
// identifiers reach the check in valid_identifiers.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    for (auto id : split(s, '.')) {
        if (id.empty()) return false;
        for (char c : id)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        if (!valid_identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Runs after the build is cut, so "1.0.0+a-b" has no pre-release; "1-2.0.0" leaves "1" as the
    // core, which fails the three-part check.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = text.substr(dash + 1);
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto ma = numeric(parts[0]), mi = numeric(parts[1]), pa = numeric(parts[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A version without a pre-release ranks above one with it.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.pre.empty()) return std::strong_ordering::equal;
    auto x = split(a.pre, '.'), y = split(b.pre, '.');
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        bool xn = is_digits(x[i]), yn = is_digits(y[i]);
        if (xn && yn) {
            // Compare numerically without overflow: shorter is smaller.
            if (auto c = x[i].size() <=> y[i].size(); c != 0) return c;
            if (auto c = x[i].compare(y[i]) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x[i].compare(y[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
    return x.size() <=> y.size();
}

}  // namespace tiffelo
