/*
 * Answers the page commands open_url and reveal_item_in_dir by starting xdg-open directly from an
 * argument vector. open_url passes on only URLs that the opener scope allows and that do not start
 * with "-"; reveal_item_in_dir normalises an absolute path, checks that the item and its folder
 * exist, and opens that folder.
 */
#include "shell/gtk/plugins/plugins.hpp"

#include "shell/args.hpp"

#include <glib.h>

#include <filesystem>

namespace tiffelo::shell::gtk {
namespace {

// Starts xdg-open with one argument, as an argument vector.
Result<void> xdg_open(const std::string& target) {
    // G_SPAWN_SEARCH_PATH finds xdg-open on PATH; the child is not waited for, so success means it
    // started, not that the target opened.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, nullptr, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return fail(Error{std::move(text)});
    }
    return {};
}

// Opens the folder that holds an existing item; refuses anything else.
Result<void> reveal(const std::string& path) {
    namespace fs = std::filesystem;
    // lexically_normal folds "." and ".." without touching the disk, so "/a/b/../c" becomes
    // "/a/c".
    fs::path item = fs::path(path).lexically_normal();
    if (!item.is_absolute()) return fail(Error{"the path must be absolute: " + path});
    if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();  // "/a/b/" is "/a/b"
    std::error_code ec;
    const fs::path folder = item.parent_path();
    // The root "/" has no relative path and so no containing folder; symlink_status looks at the
    // item itself, so a dangling link still counts as existing.
    if (!item.has_relative_path() || !fs::exists(fs::symlink_status(item, ec)))
        return fail(Error{"no such item: " + path});
    if (!fs::is_directory(folder, ec)) return fail(Error{"not in a folder: " + path});
    return xdg_open(folder.string());
}

class Opener final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    bool handle(App&, std::string_view command, Invoke& call, const bundle::PluginScope* scope) override {
        auto done = [&](Result<void> r) { r ? call.responder->resolve(nullptr) : call.responder->reject(r.error().message); };
        if (command == "open_url") {
            auto url = arg_string(call, "url");
            if (!url) return call.responder->reject(url.error().text()), true;
            // A leading "-" would reach xdg-open as an option.
            if (!scope || !bundle::url_in_scope(*scope, *url) || url->starts_with("-"))
                return call.responder->reject("Not allowed to open url " + *url), true;
            return done(xdg_open(*url)), true;
        }
        if (command == "reveal_item_in_dir") {
            auto path = arg_string(call, "path");
            if (!path) return call.responder->reject(path.error().text()), true;
            return done(reveal(*path)), true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }

}  // namespace tiffelo::shell::gtk
