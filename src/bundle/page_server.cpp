/*
 * Answers one request from the embedded assets without side effects. The target is reduced to a
 * clean path and tried against a fixed list of keys. The answer is typed from the path's extension
 * or sniffed from its content. For an HTML key, it also gets a policy header extended by that
 * page's hash sources. The policy is split into directives, hashes are appended under script-src
 * and style-src with 'self' ensured, and the directives are joined again.
 */
#include "bundle/page_server.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tiffelo::bundle {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds only ASCII letters; every other byte must match exactly.
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool looks_like_html(std::string_view body) {
    const auto start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    // Looks at up to 15 characters after leading whitespace, so "  <!DOCTYPE html>" and "<HTML>"
    // both count as pages.
    const auto head = body.substr(start, 15);
    return iequals(head.substr(0, 14), "<!doctype html") || iequals(head.substr(0, 5), "<html");
}

// The type of the requested path's extension; for one without a known
// extension, HTML when the content is a page.
std::string content_type(std::string_view path, std::string_view body) {
    // Only the last dot counts, so "a.b/c" yields the unknown extension "b/c" and falls through to
    // sniffing the body.
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        const auto ext = path.substr(dot + 1);
        if (iequals(ext, "html")) return "text/html";
        if (iequals(ext, "css")) return "text/css";
        if (iequals(ext, "js")) return "text/javascript";
    }
    return looks_like_html(body) ? "text/html" : "application/octet-stream";
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\f");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        // Adjacent separators give empty pieces and an empty input gives one empty piece; e.g.
        // "a;;b" becomes "a", "", "b".
        out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return out;
        start = pos + 1;
    }
}

void append_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& sources) {
    if (sources.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(name), {}});
    // 'self' is inserted once, ahead of the hashes, when the directive lacks it, so a newly
    // created script-src reads "script-src 'self' 'sha256-...'".
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
        it->sources.emplace_back("'self'");
    it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

}  // namespace

std::string clean_request_path(std::string_view target) {
    std::string_view raw = target.substr(0, target.find_first_of("?#"));
    // Only one trailing slash is dropped. E.g. "/about/?x=1" becomes "/about/", then "/about",
    // then "about"; "/" becomes "", then "index.html".
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = to_valid_utf8(percent_decode(raw));
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    return path;
}

std::string policy_with_hashes(std::string_view policy, const std::vector<HashSource>& sources) {
    std::vector<Directive> directives;
    for (const auto& part : split(policy, ';')) {
        auto pieces = split(trim(part), ' ');
        // split always returns at least one piece, so front() exists even for an empty part.
        Directive d{pieces.front(), {}};
        d.sources.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
        directives.push_back(std::move(d));
    }
    std::vector<std::string> scripts, styles;
    // Each source goes to script-src or style-src by its kind, keeping its order within that kind.
    for (const auto& s : sources) (s.kind == HashKind::Script ? scripts : styles).push_back(s.text);
    append_sources(directives, "script-src", scripts);
    append_sources(directives, "style-src", styles);

    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += ' ' + s;
    }
    return out;
}

PageResponse serve_page(const AssetProvider& assets, std::string_view policy, std::string_view target) {
    const std::string path = clean_request_path(target);
    // Keys are tried in this order, so an unknown path falls back to the main page; e.g. "about"
    // tries "/about", "/about.html", "/about/index.html" and then "/index.html".
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        auto body = assets.lookup(key);
        if (!body) continue;
        PageResponse r;
        // The type comes from the requested path, not the key that answered, so "about" served
        // from "/about.html" has no extension and is typed by sniffing.
        r.content_type = content_type(path, *body);
        // The header and its hash sources both follow the key actually served, so a fallback to
        // "/index.html" gets index.html's hashes.
        if (ends_with(key, ".html")) r.content_security_policy = policy_with_hashes(policy, assets.hash_sources(key));
        r.body = std::move(*body);
        return r;
    }
    // Reached only when even "/index.html" is missing or does not decompress.
    return PageResponse{500, "text/plain", std::nullopt, "asset not found: " + path};
}

}  // namespace tiffelo::bundle
