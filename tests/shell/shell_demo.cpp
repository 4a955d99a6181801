// A small program on the gtk shell: both pages from the embedded table, a
// command handler that answers get_state with a sample snapshot, and a
// tiffel://status event every two seconds.

#include "bundle/context.hpp"
#include "core/log.hpp"
#include "shell/gtk/builder.hpp"
#include "shell/gtk/plugins/plugins.hpp"

#include <boost/json.hpp>

#include <iostream>

using namespace tiffelo;
using namespace tiffelo::shell;
namespace json = boost::json;

namespace {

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

}  // namespace

int main() {
    gtk::Builder builder;
    builder.plugin(gtk::logging())
        .plugin(gtk::autostart({"--autostart"}))
        .plugin(gtk::process())
        .plugin(gtk::opener())
        .on_window_event([](Window& w, WindowEvent& e) {
            if (e.kind != WindowEventKind::CloseRequested) return;
            e.prevent_close();
            (void)w.hide();
        })
        .invoke_handler([](App& app, Invoke& call) {
            tiffelo::log::get(tiffelo::log::lib)->info("command {} from {}", call.command, call.window_label);
            if (call.command == "get_state") {
                call.responder->resolve(snapshot(0));
                return true;
            }
            if (call.command == "quit_app") app.exit(0);
            call.responder->resolve(nullptr);
            return true;
        })
        .setup([](App& app) -> shell::Result<void> {
            auto main = app.get_window("main");
            auto cup = app.get_window("cup");
            (void)main->show();
            if (auto m = cup->primary_monitor(); m && *m) {
                auto size = cup->outer_size();
                const Monitor& mon = **m;
                (void)cup->set_position({mon.work_position.x + std::int32_t(mon.work_size.width) -
                                             std::int32_t(size->width) - std::int32_t(16 * mon.scale_factor),
                                         mon.work_position.y + std::int32_t(mon.work_size.height) - std::int32_t(size->height)});
            }
            (void)cup->show();
            (void)cup->set_always_on_top(true);
            g_timeout_add_seconds(2, [](gpointer data) -> gboolean {
                static int tick = 0;
                (void)static_cast<App*>(data)->emit("tiffel://status", snapshot(++tick));
                return G_SOURCE_CONTINUE;
            }, &app);
            return {};
        });
    auto app = builder.build(bundle::build_context(bundle::embedded_assets()));
    if (!app) {
        std::cerr << "error while running Tiffelo: " << app.error().message << '\n';
        return 1;
    }
    (*app)->run();
}
