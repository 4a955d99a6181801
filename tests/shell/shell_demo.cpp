// A small program on the gtk shell: both pages from the embedded table, a
// command handler that answers get_state with a sample snapshot, and a
// tiffel://status event every two seconds; the cup page gets one preview.

#include "bundle/context.hpp"
#include "core/log.hpp"
#include "shell/gtk/builder.hpp"
#include "shell/gtk/window.hpp"
#include "shell/gtk/plugins/plugins.hpp"

#include <boost/json.hpp>

#include <cstdlib>
#include <iostream>

using namespace tiffelo;
using namespace tiffelo::shell;
namespace json = boost::json;

namespace {

// Builds the same fixed state each time, except for the third "online" entry. That entry
// alternates between two names with the parity of tick, so successive status events show a visible
// change.
json::value snapshot(int tick) {
    return json::object{
        {"configured", true},
        {"server_url", "https://cup.tiffelo.app"},
        {"org_code", "ABC-1234"},
        {"default_code", nullptr},
        {"muted", false},
        {"volume", 0.8},
        {"autostart", true},
        {"version", "0.1.6"},
        {"live", json::object{{"connected", true},
                              {"pending", false},
                              {"unverified", false},
                              {"org", json::object{{"code", "ABC-1234"}, {"name", "Koffiehoek"}, {"logo_url", nullptr},
                                                   {"tune_url", nullptr}, {"version", 1}}},
                              {"me", json::object{{"id", "u1"}, {"name", "Demo"}, {"email", "demo@example.com"},
                                                  {"preference", "cappuccino"}, {"email_verified", true}}},
                              {"online", json::array{"Demo", "Anna", tick % 2 ? "Bram" : "Kees"}},
                              {"round", nullptr},
                              {"declined_round", nullptr}}},
    };
}

// With DEMO_SNAPSHOT_DIR set: each page as WebKit renders it, as <label>.png.
void snapshot_windows(App& app) {
    // Without DEMO_SNAPSHOT_DIR nothing is captured.
    const char* dir = std::getenv("DEMO_SNAPSHOT_DIR");
    if (!dir) return;
    for (const char* label : {"main", "cup"}) {
        // A label whose window is missing, or is not a gtk window, is skipped.
        auto window = std::dynamic_pointer_cast<gtk::GtkShellWindow>(app.get_window(label));
        if (!window) continue;
        // The path goes on the heap because the snapshot finishes later, on the main loop. The
        // callback takes it over with a unique_ptr, so it is freed on every path.
        auto* path = new std::string(std::string(dir) + "/" + label + ".png");
        webkit_web_view_get_snapshot(
            window->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::string> path(static_cast<std::string*>(data));
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                // A failed snapshot writes no file, but the path is still freed.
                if (!surface) return;
                cairo_surface_write_to_png(surface, path->c_str());
                cairo_surface_destroy(surface);
                std::cout << "snapshot " << *path << std::endl;
            },
            path);
    }
}

}  // namespace

int main() {
    gtk::Builder builder;
    builder.plugin(gtk::logging())
        .plugin(gtk::autostart({"--autostart"}))
        .plugin(gtk::process())
        .plugin(gtk::opener())
        .on_window_event([](Window& w, WindowEvent& e) {
            // Only close requests are handled. Preventing them and hiding the window keeps the
            // window and its page alive, so the window can be shown again.
            if (e.kind != WindowEventKind::CloseRequested) return;
            e.prevent_close();
            (void)w.hide();
        })
        .invoke_handler([](App& app, Invoke& call) {
            // Every command is logged with the label of the window it came from.
            tiffelo::log::get(tiffelo::log::lib)->info("command {} from {}", call.command, call.window_label);
            if (call.command == "get_state") {
                // get_state always answers with the tick-0 snapshot. Only the timer's status
                // events vary.
                call.responder->resolve(snapshot(0));
                return true;
            }
            // quit_app asks the app to exit, then still falls through to the null answer below.
            if (call.command == "quit_app") app.exit(0);
            // Any other command is answered with null, so the page's call settles.
            call.responder->resolve(nullptr);
            return true;
        })
        .setup([](App& app) -> shell::Result<void> {
            // Setup dereferences both windows unchecked, so the context must define "main" and
            // "cup".
            auto main = app.get_window("main");
            auto cup = app.get_window("cup");
            (void)main->show();
            // The cup is placed only when a primary monitor is known. Its right edge sits 16
            // scaled pixels in from the work area's right edge, and its bottom rests on the work
            // area's bottom. For example, a work area at x 0 and 1920 wide, a cup 380 wide and
            // scale 1 give x = 1920 - 380 - 16 = 1524.
            if (auto m = cup->primary_monitor(); m && *m) {
                auto size = cup->outer_size();
                const Monitor& mon = **m;
                (void)cup->set_position({mon.work_position.x + std::int32_t(mon.work_size.width) -
                                             std::int32_t(size->width) - std::int32_t(16 * mon.scale_factor),
                                         mon.work_position.y + std::int32_t(mon.work_size.height) - std::int32_t(size->height)});
            }
            (void)cup->show();
            (void)cup->set_always_on_top(true);
            // Fires every two seconds for as long as the loop runs. The static tick counts across
            // calls, and the app pointer must outlive the loop.
            g_timeout_add_seconds(2, [](gpointer data) -> gboolean {
                static int tick = 0;
                auto& app = *static_cast<App*>(data);
                (void)app.emit("tiffel://status", snapshot(++tick));
                // At tick 1 (two seconds in), the cup also gets its preview.
                if (tick == 1) (void)app.emit("tiffel://preview", nullptr);  // the cup page shows a sample round
                // At tick 2 (four seconds in), both pages are snapshotted, if a folder was named.
                if (tick == 2) snapshot_windows(app);
                return G_SOURCE_CONTINUE;
            }, &app);
            return {};
        });
    // All handlers and plugins are set on the builder before build. If the app cannot be built,
    // the error is printed and the program exits with 1.
    auto app = builder.build(bundle::build_context(bundle::embedded_assets()));
    if (!app) {
        std::cerr << "error while running Tiffelo: " << app.error().message << '\n';
        return 1;
    }
    (*app)->run();
}
