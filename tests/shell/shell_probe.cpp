// Desktop checks of the gtk shell, one scenario per run:
//   shell_probe windows|bridge|placement|drag|tray|single_instance|restart
// Each builds the app from the real window records with the probe pages of
// tests/shell/pages, checks what it must, and exits 0 only when all held.

#include "bundle/context.hpp"
#include "bundle/page_server.hpp"
#include "shell/args.hpp"
#include "core/log.hpp"
#include "shell/gtk/builder.hpp"
#include "shell/gtk/plugins/plugins.hpp"
#include "shell/gtk/ui_thread.hpp"

#include <boost/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

using namespace tiffelo;
using namespace tiffelo::shell;
namespace json = boost::json;

namespace {

// The probe pages, read from their folder.
class FolderAssets final : public bundle::AssetProvider {
public:
    explicit FolderAssets(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::optional<std::string> lookup(std::string_view key) const override {
        if (key.find("..") != std::string_view::npos || key.empty() || key[0] != '/') return std::nullopt;
        std::ifstream in(dir_ / std::string(key.substr(1)), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<bundle::HashSource> hash_sources(std::string_view) const override {
        return {{bundle::HashKind::Script, "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"}};
    }

private:
    std::filesystem::path dir_;
};

int failures = 0;

void check(bool ok, const std::string& what) {
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    if (!ok) ++failures;
}

[[noreturn]] void finish(App& app) {
    std::cout << (failures ? "FAILED" : "PASSED") << std::endl;
    app.exit(failures ? 1 : 0);
    std::abort();
}

// Fails the scenario when it has not finished in time.
void deadline(App& app, int seconds) {
    std::thread([&app, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::cout << "FAIL the scenario did not finish within " << seconds << " s" << std::endl;
        app.exit(2);
    }).detach();
}

void after(int ms, std::function<void()> fn) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, guint(ms), [](gpointer d) -> gboolean {
        gtk::guarded(*static_cast<std::function<void()>*>(d));
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(fn)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

const FolderAssets& probe_assets() {
    static const FolderAssets assets(PROBE_PAGES_DIR);
    return assets;
}

bundle::AppContext probe_context(const std::string& identifier) {
    auto ctx = bundle::build_context(bundle::embedded_assets());
    ctx.assets = &probe_assets();
    ctx.config.identifier = identifier;
    return ctx;
}

gtk::GtkShellWindow& gtk_window(App& app, std::string_view label) {
    auto w = std::dynamic_pointer_cast<gtk::GtkShellWindow>(app.get_window(label));
    if (!w) {
        check(false, "window " + std::string(label) + " exists");
        finish(app);
    }
    return *w;
}

// ---------------------------------------------------------------- windows

void windows_scenario(gtk::Builder& b) {
    auto closes = std::make_shared<int>(0);
    b.on_window_event([closes](shell::Window& w, WindowEvent& e) {
        if (e.kind == WindowEventKind::CloseRequested && w.label() == "cup" && (*closes)++ == 0) e.prevent_close();
    });
    b.setup([closes](App& app) -> shell::Result<void> {
        deadline(app, 60);
        for (auto [label, width, height] : {std::tuple{"main", 460u, 720u}, std::tuple{"cup", 380u, 520u}}) {
            auto& w = gtk_window(app, label);
            check(!gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())), std::string(label) + " is created hidden");
            // Logical sizes of the records, in physical pixels at the display's scale.
            const auto scale = std::uint32_t(w.scale_factor());
            auto size = w.outer_size();
            check(size && *size == PhysicalSize{width * scale, height * scale},
                  std::string(label) + " outer size " + (size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "?"));
        }
        auto& cup = gtk_window(app, "cup");
        check(gtk_window_get_skip_taskbar_hint(cup.gtk_window()), "cup skips the taskbar");
        check(!gtk_window_get_focus_on_map(cup.gtk_window()), "cup takes no focus when shown");
        check(gtk_window_get_focus_on_map(gtk_window(app, "main").gtk_window()), "main takes the focus when shown");
        check(!gtk_window_get_decorated(cup.gtk_window()), "cup is undecorated");
        check(!gtk_window_get_resizable(gtk_window(app, "main").gtk_window()), "main is not resizable");
        check(gtk_widget_get_visual(GTK_WIDGET(cup.gtk_window())) ==
                  gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(cup.gtk_window()))),
              "cup has the RGBA visual");
        check(app.get_window("nope") == nullptr, "an unknown label names no window");

        // A query from another thread waits for the ui thread; a request does not.
        std::thread([&app] {
            auto size = app.get_window("main")->outer_size();
            auto shown = app.get_window("main")->show();
            gtk::post([&app, size, shown] {
                check(size && size->width == 460 * std::uint32_t(gtk_window(app, "main").scale_factor()),
                      "outer_size from another thread answers");
                check(bool(shown), "show from another thread is posted");
                after(300, [&app] {
                    check(gtk_widget_get_visible(GTK_WIDGET(gtk_window(app, "main").gtk_window())),
                          "the posted show took effect");
                    auto& cup = gtk_window(app, "cup");
                    cup.close();
                    check(app.get_window("cup") != nullptr, "a prevented close keeps the window");
                    cup.close();
                    after(100, [&app] {
                        check(app.get_window("cup") == nullptr, "a close that is not prevented closes it");
                        finish(app);
                    });
                });
            });
        }).detach();
        return {};
    });
}

// ---------------------------------------------------------------- bridge

// A stand-in for xdg-open that writes its arguments, one a line.
std::filesystem::path fake_xdg_open(const std::filesystem::path& home) {
    const auto bin = home / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (home / "opened").string() << ".tmp\"\n"
                                    << "mv \"" << (home / "opened").string() << ".tmp\" \"" << (home / "opened").string() << "\"\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    return home / "opened";
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void bridge_scenario(gtk::Builder& b, const std::filesystem::path& home) {
    const auto opened = fake_xdg_open(home);
    b.plugin(gtk::logging()).plugin(gtk::opener());
    auto reports = std::make_shared<std::map<std::string, std::pair<bool, json::value>>>();
    b.invoke_handler([reports, opened](App& app, Invoke& call) -> bool {
        if (call.command == "echo") {
            call.responder->resolve(call.args);
        } else if (call.command == "needs_arg") {
            auto text = arg_string(call, "text");
            if (!text) call.responder->reject(text.error().text());
        } else if (call.command == "drop") {
            // never answered
        } else if (call.command == "report") {
            // Both windows run the probe page (cup.html falls back to index.html).
            const std::string name = call.window_label + ":" + std::string(call.args.at("name").as_string());
            (*reports)[name] = {call.args.at("ok").as_bool(), call.args.at("value")};
            call.responder->resolve(nullptr);
            if (name.ends_with(":ready")) (void)app.emit("probe://ping", json::object{{"n", 1}});
            const bool all_in = reports->count("main:dropped") && reports->count("cup:event");
            if (all_in && (name == "main:dropped" || name == "cup:event")) after(200, [&app, reports, opened] {
                auto is = [&](const std::string& n, bool ok, const json::value& v) {
                    auto it = reports->find("main:" + n);
                    const bool good = it != reports->end() && it->second.first == ok && it->second.second == v;
                    check(good, n + (it == reports->end() ? " (no report)" : " -> " + json::serialize(it->second.second)));
                };
                auto refused = [&](const std::string& n, const std::string& text) {
                    auto it = reports->find("main:" + n);
                    const bool good = it != reports->end() && !it->second.first && it->second.second.is_string() &&
                                      std::string(it->second.second.as_string()).find(text) != std::string::npos;
                    check(good, n + " refused" + (it == reports->end() ? " (no report)" : ": " + json::serialize(it->second.second)));
                };
                is("label", true, "main");
                check(reports->count("cup:label") && reports->at("cup:label").second == "cup", "the cup page knows its label");
                check(reports->count("cup:event") && reports->at("cup:event").second == json::object{{"n", 1}},
                      "the event reaches the page of every window");
                is("inline_blocked", true, nullptr);
                is("policy", true,
                   json::string(bundle::policy_with_hashes(bundle::security_policy(),
                                                           probe_assets().hash_sources("/index.html"))));
                is("read_only", true, nullptr);
                is("echo", true, json::object{{"text", "hi"}, {"n", 2}});
                // Local storage works at the fixed origin.
                check(reports->count("main:storage") && reports->at("main:storage").first &&
                          reports->at("main:storage").second.as_object().at("origin") == "tiffelo://localhost",
                      "local storage at the origin tiffelo://localhost");
                refused("args", "invalid args `text` for command `needs_arg`");
                refused("call:plugin:window|show", "not allowed");
                refused("call:plugin:window|set_position", "not allowed");
                refused("call:plugin:autostart|enable", "not allowed");
                refused("call:plugin:autostart|is_enabled", "not allowed");
                refused("call:plugin:log|log", "not allowed");
                refused("call:plugin:Window|hide", "not allowed");
                is("call:nope", false, "command nope not found");
                is("call:plugin:app|version", true, "0.1.6");
                is("call:plugin:window|hide", true, nullptr);
                is("path_join", true, "a/c.txt");
                is("path_basename", true, "y");
                is("image_new", false, "command plugin:image|new is not implemented by this shell");
                is("event", true, json::object{{"n", 1}});
                is("dropped", true, nullptr);
                // The opener: a URL of its scope reaches xdg-open as one argument; others are refused.
                is("open_url", true, nullptr);
                refused("open_file", "Not allowed to open url file:///etc/passwd");
                refused("open_path", "not allowed");
                for (int i = 0; i < 50 && !std::filesystem::exists(opened); ++i) g_usleep(50000);
                check(read_file(opened) == "https://example.com/a?b=1&c=$(id);x\n", "xdg-open got the URL as it was");
                // The logging plug-in: records of level info and up reach the log file.
                tiffelo::log::get(tiffelo::log::lib)->info("probe info line");
                tiffelo::log::get(tiffelo::log::lib)->debug("probe debug line");
                const auto log = read_file(*app.app_log_dir() / "Tiffelo.log");
                check(log.find("[tiffelo_lib][info] probe info line") != std::string::npos, "info reaches the log file");
                check(log.find("probe debug line") == std::string::npos, "debug does not");
                finish(app);
            });
        } else {
            return false;
        }
        return true;
    });
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        // The page's main resource carries the policy header made for it.
        auto& main = gtk_window(app, "main");
        g_signal_connect(main.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent e, gpointer) {
            if (e != WEBKIT_LOAD_FINISHED) return;
            check(std::string(webkit_web_view_get_uri(view)) == "tiffelo://localhost/index.html", "main loads from the custom scheme");
            WebKitURIResponse* r = webkit_web_resource_get_response(webkit_web_view_get_main_resource(view));
            check(r && webkit_uri_response_get_status_code(r) == 200, "status 200");
        }), nullptr);
        return {};
    });
}

// ---------------------------------------------------------------- placement

void placement_scenario(gtk::Builder& b) {
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        std::thread([&app] {
            // From another thread, as the core does: queries wait, requests are posted.
            auto cup = app.get_window("cup");
            auto monitor = cup->primary_monitor();
            if (!monitor || !*monitor) monitor = cup->current_monitor();
            auto size = cup->outer_size();
            if (!monitor || !*monitor || !size) {
                gtk::post([&app] { check(false, "monitor and size queries answer"); finish(app); });
                return;
            }
            const Monitor m = **monitor;
            const PhysicalPosition target{
                m.work_position.x + std::int32_t(m.work_size.width) - std::int32_t(size->width) - std::int32_t(16 * m.scale_factor),
                m.work_position.y + std::int32_t(m.work_size.height) - std::int32_t(size->height)};
            (void)cup->set_position(target);
            (void)cup->show();
            (void)cup->set_always_on_top(true);
            gtk::post([&app, m, target] {
                check(m.work_size.width > 0 && m.scale_factor >= 1, "the monitor has a work area and a scale factor");
                // PROBE_WORK_AREA "x,y,width,height": the work area the display announces.
                if (const char* expected = std::getenv("PROBE_WORK_AREA")) {
                    const std::string got = std::to_string(m.work_position.x) + "," + std::to_string(m.work_position.y) + "," +
                                            std::to_string(m.work_size.width) + "," + std::to_string(m.work_size.height);
                    check(got == expected, "work area " + got + " (announced " + expected + ")");
                }
                after(500, [&app, target] {
                    auto& cup = gtk_window(app, "cup");
                    const auto at = cup.outer_position();
                    check(at == target, "cup placed at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                                            " (wanted " + std::to_string(target.x) + "," + std::to_string(target.y) + ")");
                    check(gtk_widget_get_visible(GTK_WIDGET(cup.gtk_window())), "cup is shown");
                    finish(app);
                });
            });
        }).detach();
        return {};
    });
}

// ---------------------------------------------------------------- drag

void drag_scenario(gtk::Builder& b) {
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        auto& main = gtk_window(app, "main");
        (void)main.set_position({100, 100});
        (void)main.show();
        g_signal_connect(main.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
            if (e != WEBKIT_LOAD_FINISHED) return;
            auto& app = *static_cast<App*>(data);
            after(700, [&app] {
                // A real pointer drag on the page's drag region moves the window.
                const char* argv[] = {"xdotool", "mousemove", "200", "130", "sleep", "0.2", "mousedown", "1", "sleep", "1.0",
                                      "mousemove", "260", "170", "sleep", "0.2", "mousemove", "320", "210", "sleep", "0.3",
                                      "mouseup", "1", nullptr};
                GPid pid;
                GError* error = nullptr;
                if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                                   GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, &error)) {
                    check(false, std::string("xdotool runs: ") + error->message);
                    finish(app);
                }
                g_child_watch_add(pid, [](GPid, gint, gpointer data) {
                    auto& app = *static_cast<App*>(data);
                    after(500, [&app] {
                        const auto at = gtk_window(app, "main").outer_position();
                        check(at == PhysicalPosition{220, 180},
                              "dragged from 100,100 to " + std::to_string(at.x) + "," + std::to_string(at.y) + " (wanted 220,180)");
                        finish(app);
                    });
                }, &app);
            });
        }), &app);
        return {};
    });
}

// ---------------------------------------------------------------- tray

void tray_scenario(gtk::Builder& b) {
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        auto menu = app.create_menu({MenuItem{"coffee", "☕  Ik heb zin in tiffel!"}, MenuSeparator{},
                                     CheckMenuItem{"mute", "Geluid uit"}, CheckMenuItem{"autostart", "Starten met Windows"},
                                     MenuSeparator{}, MenuItem{"quit", "Afsluiten"}});
        check(bool(menu), "menu created");
        auto chosen = std::make_shared<std::vector<std::string>>();
        TrayIconSpec spec{"main", *app.default_window_icon(), "Tiffelo", *menu,
                          [chosen](App&, const std::string& id) { chosen->push_back(id); }, nullptr};
        auto icon = app.create_tray_icon(std::move(spec));
        check(bool(icon), std::string("tray icon created") + (icon ? "" : ": " + icon.error().message));
        auto mute = (*menu)->check_item("mute");
        check(mute && !(*menu)->check_item("coffee") && !(*menu)->check_item("nope"), "check items by id");
        std::thread([&app, mute, chosen] {
            (void)mute->set_checked(true);  // waits for the ui thread
            const bool set = mute->is_checked().value();
            gtk::post([&app, set, chosen] {
                check(set, "a mark set from another thread is there when the call returns");
                check(chosen->empty(), "setting a mark is no menu event");
                finish(app);
            });
        }).detach();
        return {};
    });
}

// ---------------------------------------------------------------- single instance

// The first process: takes over a stale socket, starts a second one with the
// same identifier and waits for its hand-over.
void single_instance_scenario(gtk::Builder& b, const std::string& identifier, bool second) {
    if (!second) {
        // A socket file left by a process that ended.
        const auto path = gtk::single_instance_socket(identifier);
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::unlink(path.c_str());
        check(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "a stale socket is left at " + path.string());
        ::close(s);
    }
    b.plugin(gtk::single_instance([](App& app, std::vector<std::string> args, std::string cwd) {
        check(gtk::on_ui_thread(), "the callback runs on the ui thread");
        check(args.size() == 5 && args[1] == "single_instance" && args[3] == "second" && args[4] == "with space",
              "the second launch's arguments arrive");
        check(cwd == "/", "and its working folder: " + cwd);
        after(300, [&app] { finish(app); });
    }));
    b.plugin(gtk::logging());
    b.setup([identifier, second](App& app) -> shell::Result<void> {
        if (second) {
            check(false, "the second process must not reach setup");
            finish(app);
        }
        deadline(app, 60);
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const char* argv[] = {self.c_str(), "single_instance", identifier.c_str(), "second", "with space", nullptr};
        GPid pid;
        GError* error = nullptr;
        if (!g_spawn_async("/", const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
            check(false, std::string("second process starts: ") + error->message);
            finish(app);
        }
        g_child_watch_add(pid, [](GPid, gint status, gpointer) {
            check(g_spawn_check_wait_status(status, nullptr), "the second process ends with exit code 0");
        }, nullptr);
        return {};
    });
}

// ---------------------------------------------------------------- restart

// Restarts once; the new image runs with the same arguments, at the same
// origin, and finds what the page kept in local storage before.
void restart_scenario(gtk::Builder& b) {
    b.invoke_handler([](App& app, Invoke& call) {
        call.responder->resolve(nullptr);
        if (call.command != "report" || call.window_label != "main" || call.args.at("name") != "storage") return true;
        const auto value = call.args.at("value");
        if (!std::getenv("PROBE_RESTARTED")) {
            check(value.as_object().at("before").is_null(), "a fresh profile has nothing stored");
            setenv("PROBE_RESTARTED", std::to_string(getpid()).c_str(), 1);
            after(2500, [&app] { app.restart(); });  // give the storage time to reach the disk
            return true;
        }
        const auto args = dynamic_cast<gtk::GtkApp&>(app).args();
        check(std::getenv("PROBE_RESTARTED") == std::to_string(getpid()), "the executable started again in this process");
        check(args == gtk::process_args() && args.size() == 3 && args[1] == "restart" && args[2] == "with space",
              "with the same arguments");
        check(value.as_object().at("origin") == "tiffelo://localhost" && value.as_object().at("before") == "1",
              "local storage survived the restart: " + json::serialize(value));
        finish(app);
    });
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        return {};
    });
}

// Announces a work area on the root window as a window manager does
// (_NET_WORKAREA and GTK's per-monitor _GTK_WORKAREAS_D0), so the display
// reports it. Only for a private display.
bool announce_work_area(const std::string& area) {
    long v[4];
    if (std::sscanf(area.c_str(), "%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    ::Window root = DefaultRootWindow(d);
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    auto set = [&](const char* name, Atom type, const void* data, int n) {
        XChangeProperty(d, root, atom(name), type, 32, PropModeReplace, static_cast<const unsigned char*>(data), n);
    };
    const long check = long(root);
    const long supported[] = {long(atom("_NET_WORKAREA")), long(atom("_GTK_WORKAREAS"))};
    const long desktop = 0;
    set("_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check, 1);
    set("_NET_SUPPORTED", XA_ATOM, supported, 2);
    set("_NET_CURRENT_DESKTOP", XA_CARDINAL, &desktop, 1);
    set("_NET_WORKAREA", XA_CARDINAL, v, 4);
    set("_GTK_WORKAREAS_D0", XA_CARDINAL, v, 4);
    XSync(d, False);
    // The connection stays open: a server whose last client leaves resets and
    // drops the properties.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: shell_probe windows|bridge|placement|drag|tray|single_instance|restart\n";
        return 2;
    }
    const std::string scenario = argv[1];
    const bool named = argc > 2 && scenario == "single_instance";
    const std::string identifier = named ? argv[2] : "com.tiffelo.probe." + std::to_string(getpid());
    const bool second = named && argc > 3;
    const auto home = std::filesystem::temp_directory_path() / ("shell-probe-" + std::to_string(getpid()));
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

    if (const char* area = std::getenv("PROBE_WORK_AREA"); area && !announce_work_area(area)) {
        std::cout << "FAIL cannot announce the work area " << area << std::endl;
        return 1;
    }
    gtk::Builder builder;
    if (scenario == "windows") windows_scenario(builder);
    else if (scenario == "bridge") bridge_scenario(builder, home);
    else if (scenario == "placement") placement_scenario(builder);
    else if (scenario == "drag") drag_scenario(builder);
    else if (scenario == "tray") tray_scenario(builder);
    else if (scenario == "restart") restart_scenario(builder);
    else if (scenario == "single_instance") single_instance_scenario(builder, identifier, second);
    else {
        std::cerr << "unknown scenario " << scenario << '\n';
        return 2;
    }
    auto context = probe_context(identifier);
    if (scenario == "drag") context.config.windows[0].url = "drag.html";  // a page that does nothing else
    auto app = builder.build(std::move(context));
    if (!app) {
        // No display is a failure, never a skip.
        std::cout << "FAIL the app cannot be built: " << app.error().message << std::endl;
        return 1;
    }
    (*app)->run();
}
