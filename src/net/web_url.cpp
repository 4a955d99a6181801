/*
 * Parses URLs with web schemes (http, https, ws, wss, ftp) into WebUrl parts, and serialises other
 * non-file schemes into an href. parse_web_url cleans the input, reads the scheme, and splits off
 * userinfo, host and port, then fragment, query and path. Hosts go through parse_host: bracketed
 * IPv6, IDNA through ICU's UTS #46 with a local punycode fallback for over-long labels, and
 * numeric IPv4 forms. Each component is percent-encoded with its own encode set, and WebUrl's
 * accessors rebuild the connect host, request target and href from the stored parts.
 */
#include "net/web_url.hpp"

#include "core/text.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tiffelo::net {
namespace {

// ------------------------------------------------------------ percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // C0 controls and non-ASCII
    const auto fragment = [&] { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; };
    const auto query = [&] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
    const auto path = [&] { return query() || c == '?' || c == '`' || c == '{' || c == '}'; };
    switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return fragment();
    case EncodeSet::Query: return query();
    case EncodeSet::SpecialQuery: return query() || c == '\'';
    case EncodeSet::Path: return path();
    case EncodeSet::Userinfo:
        return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= '^') || c == '|';
    }
    // Not reached for any declared enumerator, since every case returns.
    return false;
}

// Appends to `out` rather than replacing it, so callers can build "?"-prefixed text in place. Each
// byte is tested alone, so é (0xC3 0xA9) becomes %C3%A9 with upper-case hex. '%' is in no set, so
// existing escapes pass through unchanged.
void percent_encode(std::string& out, std::string_view in, EncodeSet set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : in) {
        if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}


bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ------------------------------------------------------------ IPv4

// One part of an IPv4 address: decimal, 0x hex or 0-led octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // Empty parts are refused; parse_ipv4 drops only one trailing empty part before calling this.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // "0x" selects hex, and "0" followed by anything selects octal; a lone "0" stays decimal
    // because both tests need two characters.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Reached only for a bare "0x" or "0X", which counts as zero; after the octal prefix at least
    // one character remains.
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d = hex_value(c);
        // A digit that hex_value rejects, or one that reaches the radix, fails: '8' in octal or
        // 'a' in decimal.
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * radix + d;
        // Clamped above any value parse_ipv4 accepts, so the value cannot wrap around 64 bits
        // however many digits follow.
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: too big anyway
    }
    return value;
}

// Always returns at least one part, and edge or doubled dots give empty parts: "a..b." gives a,
// empty, b, empty.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host must be read as IPv4: its last label, ignoring one trailing dot, is all
// digits or is a valid IPv4 number such as 0x1F.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        // An empty domain gives one empty part and is not numeric.
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // All digits is enough even when invalid, so a label such as "09" (bad octal) still makes the
    // host an IPv4 address, which parse_ipv4 then refuses.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    // One trailing dot is allowed, so "1.2.3.4." reads as four parts.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = parse_ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number gets 5 minus the count bytes: a single number may reach 2^32 - 1, and the
    // fourth of four only 255.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    // The leading numbers fill bytes from the top, the i-th going into byte 3 - i.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// ------------------------------------------------------------ IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    // Pieces that are never written stay zero, and the compression step below relies on that.
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // The index where "::" stands, or -1 when there is none.
    int compress = -1;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
    // A leading colon is accepted only as "::", which moves both piece and compress to 1.
    if (at(i) == ':') {
        if (at(i + 1) != ':') return std::nullopt;
        i += 2;
        compress = ++piece;
    }
    while (i < in.size()) {
        // A ninth piece is refused.
        if (piece == 8) return std::nullopt;
        if (at(i) == ':') {
            // A second "::" is refused.
            if (compress >= 0) return std::nullopt;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Up to four hex digits form one piece; a fifth digit is left over and then fails the
        // checks below.
        while (length < 4 && i < in.size() && hex_value(at(i)) >= 0) {
            value = value * 16 + hex_value(at(i));
            ++i;
            ++length;
        }
        // Digits followed by a dot begin an embedded IPv4 tail: the loop rewinds over them and
        // reads decimal numbers, two per piece.
        if (at(i) == '.') {
            if (length == 0) return std::nullopt;
            i -= length;
            // The tail fills two pieces, so it may start no later than piece 6.
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (i < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(i) == '.' && numbers_seen < 4) ++i;
                    else return std::nullopt;
                }
                if (!is_digit(at(i))) return std::nullopt;
                while (is_digit(at(i))) {
                    int number = at(i) - '0';
                    // A zero followed by more digits is refused, so "01" fails while "0" passes.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++i;
                }
                // Each number shifts into the current piece: 192 then 168 give 0xC0A8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                // After the second and the fourth number, the next piece begins.
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            // Exactly four numbers are needed, so "::1.2.3" fails.
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A colon after a piece must be followed by more input, so "1:" fails. In "1::", the
        // second colon is taken by the compression branch on the next round.
        if (at(i) == ':') {
            ++i;
            if (i >= in.size()) return std::nullopt;
        } else if (i < in.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // compress already counts "::" as one zero piece, so "1::2" ends with compress 2 and piece 3.
    // The single swap moves the 2 from address[2] to address[7], leaving zeros between the 1 and
    // the 2.
    if (compress >= 0) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Writes lower-case hex without leading zeros, inside brackets; for example {0,0,0,0,0,0,0,1}
// gives "[::1]" and {1,0,0,2,0,0,0,0} gives "[1:0:0:2::]".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        // At the start of the run, one colon follows the previous piece's own colon, or two are
        // written at index 0; ignore0 then skips the rest of the run.
        if (i == best) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned v = a[i];
        do { piece.insert(piece.begin(), hex[v & 15]); v >>= 4; } while (v);
        out += piece;
        // The last piece gets no colon, so a run that reaches the end leaves "1::" as it stands.
        if (i != 7) out += ':';
    }
    return out + "]";
}

// ------------------------------------------------------------ domains

bool is_forbidden_domain_code_point(unsigned char c) {
    // The forbidden host characters plus '%', C0 controls, space and DEL. This is applied to the
    // ASCII result, so a literal '%' that survives percent-decoding rejects the host.
    static constexpr std::string_view forbidden = " #/:<>?@[\\]^|%";
    return c <= 0x20 || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// RFC 3492 encoding of one label's code points (without "xn--"). Written
// here because ICU's own refuses labels of more than 1000 code points, which
// the URL rules accept. None on overflow.
std::optional<std::string> punycode(const std::vector<std::uint32_t>& cps) {
    // The Bootstring parameters. 64-bit arithmetic lets the overflow checks compare against
    // 0xFFFFFFFF before any wrap can happen.
    constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    // Digit values 0 to 25 map to a to z, and 26 to 35 map to 0 to 9.
    auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
    auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint64_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    // Basic code points are copied first in input order, and the hyphen is added only when there
    // was at least one.
    for (auto cp : cps)
        if (cp < 0x80) out += static_cast<char>(cp);
    const std::uint64_t basic = out.size();
    std::uint64_t handled = basic;
    if (basic > 0) out += '-';
    std::uint64_t n = 0x80, delta = 0, bias = 72;
    constexpr std::uint64_t limit = 0xFFFFFFFF;
    while (handled < cps.size()) {
        // m becomes the smallest code point at or above n, which is the next one still to encode.
        std::uint64_t m = limit + 1;
        for (auto cp : cps)
            if (cp >= n && cp < m) m = cp;
        // Moving from n to m costs (m - n) for each of the handled + 1 insertion positions; going
        // past 32 bits fails the label.
        delta += (m - n) * (handled + 1);
        if (delta > limit) return std::nullopt;
        n = m;
        for (auto cp : cps) {
            // Each smaller code point passed moves delta up by one, and this can also overflow.
            if (cp < n && ++delta > limit) return std::nullopt;
            if (cp != n) continue;
            std::uint64_t q = delta;
            // delta is written as a variable-length base-36 number whose thresholds t depend on
            // the current bias.
            for (std::uint64_t k = base;; k += base) {
                std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                if (q < t) break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            // handled equals basic only for the first non-basic code point, which uses the damp
            // divisor instead of halving.
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

// ToASCII for a domain with a label too long for ICU's punycode step: ICU's
// processing (mapping, normalisation, checks) through ToUnicode, then each
// label that is not ASCII encoded here.
std::optional<std::string> long_domain_to_ascii(const std::string& domain, UIDNA* idna, std::uint32_t ignored) {
    // If ToUnicode needs more room than this, status reports a failure and the domain is refused.
    std::string unicode(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    auto length = uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), unicode.data(),
                                          static_cast<int32_t>(unicode.size()), &info, &status);
    // Errors in `ignored` (the length and hyphen checks) are tolerated as in domain_to_ascii; any
    // other flag refuses the domain.
    if (U_FAILURE(status) || (info.errors & ~ignored)) return std::nullopt;
    unicode.resize(length);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        auto dot = unicode.find('.', start);
        std::string_view label(unicode.data() + start, (dot == std::string::npos ? unicode.size() : dot) - start);
        std::vector<std::uint32_t> cps;
        bool ascii = true;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(label.size());) {
            UChar32 c;
            // Malformed UTF-8 gives a negative c and refuses the domain.
            U8_NEXT(label.data(), i, static_cast<std::int32_t>(label.size()), c);
            if (c < 0) return std::nullopt;
            ascii = ascii && c < 0x80;
            cps.push_back(static_cast<std::uint32_t>(c));
        }
        // ASCII labels, empty ones included, pass unchanged; other labels become "xn--" plus the
        // local encoding.
        if (ascii) {
            out += label;
        } else {
            auto encoded = punycode(cps);
            if (!encoded) return std::nullopt;
            out += "xn--" + *encoded;
        }
        if (dot == std::string::npos) break;
        out += '.';
        start = dot + 1;
    }
    return out;
}

// UTS #46 ToASCII with the Standard's flags: CheckHyphens and VerifyDnsLength
// off, CheckBidi and CheckJoiners on, nontransitional.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened once and shared by every call. If the first open fails, later calls see a clear
    // status but a null idna, so they also return none.
    static UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    if (U_FAILURE(status) || idna == nullptr) return std::nullopt;
    // First try with an estimated size; on overflow ICU returns the length it needs.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                         out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // Retried once at exactly the length ICU returned.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(length);
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                        out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    // Length, empty-label and hyphen errors are tolerated, in line with CheckHyphens and
    // VerifyDnsLength being off.
    const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // This status is taken as the over-long-label case and goes to the local path with the same
    // tolerated errors; a failure there comes back as an empty string.
    if (status == U_INPUT_TOO_LONG_ERROR) {
        out = long_domain_to_ascii(domain, idna, ignored).value_or("");
        if (out.empty()) return std::nullopt;
        return out;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if (info.errors & ~ignored) return std::nullopt;
    out.resize(length);
    // An empty ASCII result is refused, so a host that maps to nothing fails.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    for (unsigned char c : *ascii)
        if (is_forbidden_domain_code_point(c)) return std::nullopt;
    // A host that looks like IPv4 but fails to parse makes the whole host fail; it does not stay a
    // domain.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ------------------------------------------------------------ paths

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Compared case-insensitively, so ".%2E" and "%2E." count as well as "..".
bool is_double_dot(std::string_view s) {
    std::string lower;
    for (char c : s) lower += to_lower(c);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Resolves dot segments and percent-encodes the rest with the Path set. "/a/b/../c" gives "/a/c",
// "/a/b/.." gives "/a/", and empty input gives "/".
std::string parse_path(std::string_view in, bool special = true) {
    // `in` begins after the authority; "/" separates segments, and so does
    // "\\" in a URL of a special scheme.
    const auto separator = [special](char c) { return c == '/' || (special && c == '\\'); };
    std::vector<std::string> segments;
    // Only one leading separator is dropped, so "//x" keeps an empty first segment and stays
    // "//x".
    if (!in.empty() && separator(in.front())) in.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < in.size() && !separator(in[end])) ++end;
        auto raw = in.substr(start, end - start);
        bool last = end >= in.size();
        if (is_double_dot(raw)) {
            // ".." at the root stays at the root.
            if (!segments.empty()) segments.pop_back();
            // A final ".." or "." keeps a trailing slash through the empty segment, as in "/a/."
            // giving "/a/".
            if (last) segments.emplace_back();
        } else if (is_single_dot(raw)) {
            if (last) segments.emplace_back();
        } else {
            std::string seg;
            percent_encode(seg, raw, EncodeSet::Path);
            segments.push_back(std::move(seg));
        }
        if (last) break;
        start = end + 1;
    }
    std::string path;
    for (auto& s : segments) path += "/" + s;
    return path.empty() ? "/" : path;
}

// The ports parse_web_url treats as implicit: 21 for ftp, 443 for https and wss, and 80 for http
// and ws.
std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "ftp") return 21;
    return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

}  // namespace

std::uint16_t WebUrl::effective_port() const { return port ? *port : default_port(scheme); }

// Brackets are removed, so name resolution and connect get the bare IPv6 text.
std::string WebUrl::host_for_connect() const {
    if (host.size() >= 2 && host.front() == '[') return host.substr(1, host.size() - 2);
    return host;
}

// Path and query without the fragment, as used for the request target of a request.
std::string WebUrl::target() const { return query ? path + "?" + *query : path; }

// Rebuilt from the stored parts. The port appears only when it differs from the scheme default,
// because parse_web_url leaves it empty otherwise. A password without a username still gives
// ":pw@".
std::string WebUrl::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

namespace {

// The input as the parser reads it: leading and trailing C0 controls and
// spaces go; tabs and newlines anywhere.
std::string clean_input(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    return input;
}

// The scheme in lower case, and the length of "scheme:"; none without one.
std::optional<std::pair<std::string, std::size_t>> read_scheme(const std::string& input) {
    auto colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(input[0])) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = input[i];
        if (!is_ascii_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme += to_lower(c);
    }
    return std::pair{std::move(scheme), colon + 1};
}

// Web schemes go through parse_web_url's host rules, and other_scheme_href refuses them as well as
// file.
bool is_web_scheme(std::string_view s) { return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp"; }

// Moves "?query" and "#fragment" from the end of `rest` to `out`, encoded.
void take_query_and_fragment(std::string_view& rest, std::string& out, EncodeSet query_set) {
    // The fragment is cut at the first '#' before the query is looked for, so a '?' after the '#'
    // stays in the fragment.
    std::string tail;
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        tail = "#";
        percent_encode(tail, rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string query = "?";
        percent_encode(query, rest.substr(question + 1), query_set);
        // The query goes in front of any fragment already in `tail`.
        tail = query + tail;
        rest = rest.substr(0, question);
    }
    out += tail;
}

// An opaque host: any code point but the forbidden ones, C0 controls and
// non-ASCII percent-encoded.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    // Unlike a domain, '%' is allowed here and there is no IDNA; controls other than NUL, and
    // non-ASCII bytes, are percent-encoded.
    static constexpr std::string_view forbidden = " #/:<>?@[\\]^|";
    for (unsigned char c : input)
        if (c == 0 || forbidden.find(static_cast<char>(c)) != std::string_view::npos) return std::nullopt;
    std::string out;
    percent_encode(out, input, EncodeSet::C0Control);
    return out;
}

}  // namespace

std::optional<std::string> other_scheme_href(std::string_view raw) {
    const std::string input = clean_input(raw);
    auto scheme = read_scheme(input);
    if (!scheme || is_web_scheme(scheme->first) || scheme->first == "file") return std::nullopt;
    std::string_view rest(input);
    rest.remove_prefix(scheme->second);
    std::string href = scheme->first + ":";
    std::string tail;
    // Query and fragment come off first, so a '/' inside them cannot end the authority.
    take_query_and_fragment(rest, tail, EncodeSet::Query);

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // For these schemes the authority ends at the first '/' only; '\' is not a separator.
        auto authority = rest.substr(0, rest.find('/'));
        rest.remove_prefix(authority.size());
        href += "//";
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            auto userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            // Userinfo with no host after it is refused.
            if (authority.empty()) return std::nullopt;
            auto sep = userinfo.find(':');
            std::string username, password;
            percent_encode(username, userinfo.substr(0, sep), EncodeSet::Userinfo);
            if (sep != std::string_view::npos) percent_encode(password, userinfo.substr(sep + 1), EncodeSet::Userinfo);
            // Empty userinfo, as in "@h" or ":@h", leaves no "@" in the href.
            if (!username.empty() || !password.empty())
                href += username + (password.empty() ? "" : ":" + password) + "@";
        }
        std::size_t port_colon = std::string_view::npos;
        bool in_brackets = false;
        for (std::size_t i = 0; i < authority.size() && port_colon == std::string_view::npos; ++i) {
            if (authority[i] == '[') in_brackets = true;
            else if (authority[i] == ']') in_brackets = false;
            else if (authority[i] == ':' && !in_brackets) port_colon = i;
        }
        auto host_text = authority.substr(0, port_colon);
        if (host_text.empty() && port_colon != std::string_view::npos) return std::nullopt;
        std::optional<std::string> host;
        if (host_text.starts_with('[')) {
            if (!host_text.ends_with(']')) return std::nullopt;
            auto address = parse_ipv6(host_text.substr(1, host_text.size() - 2));
            // An invalid IPv6 address leaves host empty, and the check below refuses it.
            if (address) host = serialize_ipv6(*address);
        } else {
            host = parse_opaque_host(host_text);
        }
        if (!host) return std::nullopt;
        href += *host;
        if (port_colon != std::string_view::npos) {
            auto digits = authority.substr(port_colon + 1);
            std::uint32_t value = 0;
            for (char c : digits) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + (c - '0');
                if (value > 65535) return std::nullopt;
            }
            // A bare ':' with no digits drops the port. Unlike parse_web_url, no port is dropped
            // as a default here.
            if (!digits.empty()) href += ":" + std::to_string(value);
        }
        if (!rest.empty()) href += parse_path(rest, false);
    } else if (rest.starts_with('/')) {
        auto path = parse_path(rest, false);
        // A path that would read as an authority.
        if (path.starts_with("//")) href += "/.";
        href += path;
    } else {
        // With neither "/" nor "//" after the colon, bytes are kept as they are except controls
        // and non-ASCII.
        percent_encode(href, rest, EncodeSet::C0Control);  // an opaque path
    }
    return href + tail;
}

std::optional<WebUrl> parse_web_url(std::string_view raw) {
    const std::string input = clean_input(raw);
    auto scheme = read_scheme(input);
    if (!scheme || !is_web_scheme(scheme->first)) return std::nullopt;
    WebUrl url;
    url.scheme = std::move(scheme->first);

    std::string_view rest(input);
    rest.remove_prefix(scheme->second);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

    // Authority: up to the first "/", "\", "?" or "#".
    auto auth_end = rest.find_first_of("/\\?#");
    // The authority ends at the first '/', '\', '?' or '#', and `rest` keeps that character for
    // the path, query and fragment.
    auto authority = rest.substr(0, auth_end);
    rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

    // The last '@' splits off the userinfo, so "a@b@c" has host "c" and username "a%40b".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        auto userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        // The first ':' splits username from password; later colons stay in the password, encoded
        // as %3A.
        auto sep = userinfo.find(':');
        percent_encode(url.username, userinfo.substr(0, sep), EncodeSet::Userinfo);
        if (sep != std::string_view::npos)
            percent_encode(url.password, userinfo.substr(sep + 1), EncodeSet::Userinfo);
    }

    // Host and port: the port colon is the first one outside brackets.
    std::size_t port_colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        else if (authority[i] == ']') in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) { port_colon = i; break; }
    }
    auto host_text = authority.substr(0, port_colon);
    if (host_text.empty()) return std::nullopt;
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    if (port_colon != std::string_view::npos) {
        auto digits = authority.substr(port_colon + 1);
        // "host:" with no digits keeps no port.
        if (!digits.empty()) {
            std::uint32_t value = 0;
            for (char c : digits) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + (c - '0');
                // Checked after each digit, so a long digit string stops before the value can
                // overflow.
                if (value > 65535) return std::nullopt;
            }
            if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
        }
    }

    // The '#' is cut first, so a '?' inside the fragment stays there.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment.emplace();
        percent_encode(*url.fragment, rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query.emplace();
        // SpecialQuery also encodes the apostrophe, as %27.
        percent_encode(*url.query, rest.substr(question + 1), EncodeSet::SpecialQuery);
        rest = rest.substr(0, question);
    }
    // The path always starts with "/" and also treats '\' as a separator.
    url.path = parse_path(rest);
    return url;
}

}  // namespace tiffelo::net
