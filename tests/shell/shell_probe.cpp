// Desktop checks of the gtk shell, one scenario per run:
//   shell_probe windows|bridge|placement|drag|origin|held|shadow|panel|tray|single_instance|restart
// Each builds the app from the real window records with the probe pages of
// tests/shell/pages (the scenario "held" with the app's own pages), checks
// what it must, and exits 0 only when all held. Every check waits for the
// event it is about (a window mapped, a page's report, a log line); the
// scenario's deadline is the only clock.

#include "bundle/context.hpp"
#include "bundle/page_server.hpp"
#include "shell/args.hpp"
#include "core/log.hpp"
#include "shell/gtk/builder.hpp"
#include "shell/gtk/plugins/plugins.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "desktop/desktop.hpp"

#include <boost/json.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace tiffelo::shell;
namespace bundle = tiffelo::bundle;
namespace desktop = tiffelo::desktop;
namespace shell = tiffelo::shell;
namespace json = boost::json;

namespace {

// The probe pages, read from their folder.
class FolderAssets final : public bundle::AssetProvider {
public:
    // dir_ is the folder that page keys are resolved against.
    explicit FolderAssets(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::optional<std::string> lookup(std::string_view key) const override {
        // Keys must be absolute, as in "/index.html", which maps to dir_/index.html. An empty key,
        // a key without the leading slash, or any key containing ".." finds nothing.
        if (key.find("..") != std::string_view::npos || key.empty() || key[0] != '/') return std::nullopt;
        std::ifstream in(dir_ / std::string(key.substr(1)), std::ios::binary);
        // A missing or unreadable file finds nothing, the same as an unknown key.
        if (!in) return std::nullopt;
        std::ostringstream s;
        // The whole file is read as raw bytes.
        s << in.rdbuf();
        return s.str();
    }
    // Every key gets the same single script hash. The bridge scenario builds its expected policy
    // from exactly this list.
    std::vector<bundle::HashSource> hash_sources(std::string_view) const override {
        return {{bundle::HashKind::Script, "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"}};
    }

private:
    std::filesystem::path dir_;
};

// Counts failed checks. finish turns the count into the verdict and the exit code.
int failures = 0;
// What the scenario waits for now, named when its deadline passes.
std::atomic<const char*> waiting_for{nullptr};

// Prints one ok or FAIL line. A failure is counted, and the scenario goes on.
void check(bool ok, const std::string& what) {
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    if (!ok) ++failures;
}

// The run's own profile folder; removed when the run passed.
std::filesystem::path probe_home;

// Prints the verdict and exits with 0 or 1. The profile folder is removed only on a pass, so a
// failed run's data stays on disk.
[[noreturn]] void finish(App& app) {
    std::cout << (failures ? "FAILED" : "PASSED") << std::endl;
    if (!failures && !probe_home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(probe_home, ec);
    }
    app.exit(failures ? 1 : 0);
    // abort keeps the [[noreturn]] promise even if app.exit were to return.
    std::abort();
}

// Fails the scenario when it has not finished in time.
void deadline(App& app, int seconds) {
    // The thread is detached and never cancelled. It exits with code 2 whenever the time runs out,
    // whatever the scenario is doing, and it holds the app by reference.
    std::thread([&app, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::cout << "FAIL the scenario did not finish within " << seconds << " s"
                  << (waiting_for ? std::string(", waiting for ") + waiting_for.load() : "") << std::endl;
        app.exit(2);
    }).detach();
}

// Runs fn once, ms milliseconds from now, on the main loop. GLib owns the heap copy of fn, and the
// destroy notify deletes it after the one-shot source is removed.
void after(int ms, std::function<void()> fn) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, guint(ms), [](gpointer d) -> gboolean {
        gtk::guarded(*static_cast<std::function<void()>*>(d));
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(fn)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Runs `then` once `done` holds, looking again every 20 ms; a scenario that
// never gets there fails at its deadline.
void when(std::function<bool()> done, std::function<void()> then) {
    // Checks done at once, then again every 20 ms. Each retry moves both functions into a new
    // timer. There is no limit, so only the deadline ends a wait that never succeeds.
    if (done()) return then();
    after(20, [done = std::move(done), then = std::move(then)]() mutable { when(std::move(done), std::move(then)); });
}

// Runs `fn` once, at the next map-event of the window.
void on_mapped(GtkWidget* widget, std::function<void()> fn) {
    // The handler disconnects itself by its data before it runs fn, so fn runs at most once and is
    // then freed. Returning FALSE lets other map-event handlers still run.
    auto* data = new std::function<void()>(std::move(fn));
    const gulong id = g_signal_connect_data(widget, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer d) -> gboolean {
        g_signal_handlers_disconnect_by_data(w, d);
        auto* fn = static_cast<std::function<void()>*>(d);
        gtk::guarded(*fn);
        delete fn;
        return FALSE;
    }), data, nullptr, GConnectFlags(0));
    (void)id;
}

// Runs `fn` when the ui thread has nothing else to do: after the layout and
// the window moves GTK has queued.
void when_idle(std::function<void()> fn) {
    // G_PRIORITY_LOW ranks below GTK's own resize and redraw sources and below default-priority
    // timeouts. fn therefore sees the layout they settle.
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer d) -> gboolean {
        gtk::guarded(*static_cast<std::function<void()>*>(d));
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(fn)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Runs `fn` once, when the view has finished loading a page.
void on_loaded(WebKitWebView* view, std::function<void(const std::string& uri)> fn) {
    // Load events before WEBKIT_LOAD_FINISHED are ignored. On the finish, the handler disconnects
    // itself and hands fn the view's URI, or an empty string when the view has none.
    auto* data = new std::function<void(const std::string&)>(std::move(fn));
    g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
        if (e != WEBKIT_LOAD_FINISHED) return;
        g_signal_handlers_disconnect_by_data(v, d);
        auto* fn = static_cast<std::function<void(const std::string&)>*>(d);
        const char* uri = webkit_web_view_get_uri(v);
        gtk::guarded([&] { (*fn)(uri ? uri : ""); });
        delete fn;
    }), data, nullptr, GConnectFlags(0));
}

// Shows the main window at `at` and runs `fn` once it is mapped, its page has
// loaded and the loop is idle.
void show_main_at(App& app, PhysicalPosition at, std::function<void()> fn);

// Runs a script in the view and hands its value, as JSON text, to `fn`.
void read_page(WebKitWebView* view, const std::string& script, std::function<void(std::string)> fn) {
    // The script's value arrives as JSON text. A string result therefore arrives quoted: a script
    // returning the string {"a":1} gives "{\"a\":1}", which is why callers parse it twice. A
    // script error gives "(error) " followed by its message.
    auto* data = new std::function<void(std::string)>(std::move(fn));
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* v, GAsyncResult* r, gpointer d) {
            // The unique_ptr frees fn on both the success and the error path.
            std::unique_ptr<std::function<void(std::string)>> fn(static_cast<std::function<void(std::string)>*>(d));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, &error);
            std::string text = "(error)";
            if (value) {
                char* json = jsc_value_to_json(value, 0);
                // A value with no JSON form, such as undefined, is reported as "undefined".
                text = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            } else {
                text = std::string("(error) ") + error->message;
                g_error_free(error);
            }
            gtk::guarded([&] { (*fn)(text); });
        }, data);
}

// The log lines of every logger, handed to the ui thread one by one.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // on_line_ receives the text of each record; a copy of it goes along with every post.
    explicit LineSink(std::function<void(std::string)> on_line) : on_line_(std::move(on_line)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // May run on any thread that logs. Only the message payload is copied, without spdlog's
        // pattern, and gtk::post_later hands it to the ui thread.
        gtk::post_later([fn = on_line_, line = std::string(msg.payload.data(), msg.payload.size())] { fn(line); });
    }
    // Nothing is buffered, so there is nothing to flush.
    void flush_() override {}

private:
    std::function<void(std::string)> on_line_;
};

// Function-static, so it lives for the whole process. Contexts keep only a pointer to it.
const FolderAssets& probe_assets() {
    static const FolderAssets assets(PROBE_PAGES_DIR);
    return assets;
}

// Keeps the embedded context's configuration (windows, policy) and swaps in only the probe pages
// and the run's own identifier.
bundle::AppContext probe_context(const std::string& identifier) {
    auto ctx = bundle::build_context(bundle::embedded_assets());
    ctx.assets = &probe_assets();
    ctx.config.identifier = identifier;
    return ctx;
}

// A missing window, or one that is not a gtk window, is a failed check and ends the run. Callers
// can therefore use the reference without checking.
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
    // The first close of the cup is prevented, the second is not.
    auto closes = std::make_shared<int>(0);
    // The close handler is registered before the app exists, so setup fills in this shared slot.
    auto the_app = std::make_shared<App*>(nullptr);
    b.on_window_event([closes, the_app](shell::Window& w, WindowEvent& e) {
        if (e.kind != WindowEventKind::CloseRequested || w.label() != "cup") return;
        // Counts the close requests on the cup. Only the first one (count 0) is prevented; later
        // ones pass.
        if ((*closes)++ > 0) return;
        e.prevent_close();
        // Posted so the checks run after the handler has returned and the prevented close has been
        // settled.
        gtk::post_later([the_app] {
            App& app = **the_app;
            check(app.get_window("cup") != nullptr, "a prevented close keeps the window");
            auto& cup = gtk_window(app, "cup");
            // The window's removal is checked one post after destroy, once the app has had the
            // chance to drop the record.
            g_signal_connect(cup.gtk_window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                gtk::post_later([&app = *static_cast<App*>(d)] {
                    check(app.get_window("cup") == nullptr, "a close that is not prevented closes it");
                    finish(app);
                });
            }), &app);
            // The second close request finds the count at 1 and is not prevented.
            cup.close();
        });
    });
    b.setup([the_app](App& app) -> shell::Result<void> {
        *the_app = &app;
        deadline(app, 60);
        // Logical sizes of the two window records.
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

        // The show posted from another thread maps the window; then the cup is closed twice.
        on_mapped(GTK_WIDGET(gtk_window(app, "main").gtk_window()), [&app] {
            check(gtk_widget_get_visible(GTK_WIDGET(gtk_window(app, "main").gtk_window())), "the posted show took effect");
            gtk_window(app, "cup").close();
        });
        // A query from another thread waits for the ui thread; a request does not.
        std::thread([&app] {
            auto size = app.get_window("main")->outer_size();
            auto shown = app.get_window("main")->show();
            gtk::post([&app, size, shown] {
                check(size && size->width == 460 * std::uint32_t(gtk_window(app, "main").scale_factor()),
                      "outer_size from another thread answers");
                check(bool(shown), "show from another thread is posted");
            });
        }).detach();
        return {};
    });
}

// ---------------------------------------------------------------- bridge

// A stand-in for xdg-open that adds its arguments to a file, one a line.
std::filesystem::path fake_xdg_open(const std::filesystem::path& home) {
    // Writes a shell script into home/bin that appends each of its arguments, one per line, to
    // home/opened. Putting that folder first in PATH makes the opener find the script instead of
    // any system xdg-open.
    const auto bin = home / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (home / "opened").string() << "\"\n";
    // owner_all includes the owner's execute bit.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    return home / "opened";
}

// A missing file reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void bridge_scenario(gtk::Builder& b, const std::filesystem::path& home) {
    const auto opened = fake_xdg_open(home);
    b.plugin(gtk::logging()).plugin(gtk::opener());
    // Keyed "window label:report name", holding the ok flag and the value. A later report under
    // the same key replaces the earlier one.
    auto reports = std::make_shared<std::map<std::string, std::pair<bool, json::value>>>();
    b.invoke_handler([reports, opened](App& app, Invoke& call) -> bool {
        if (call.command == "echo") {
            // echo answers with its arguments unchanged.
            call.responder->resolve(call.args);
        } else if (call.command == "needs_arg") {
            // Only the rejection is answered. The page's "args" report expects the message that
            // arg_string builds.
            auto text = arg_string(call, "text");
            if (!text) call.responder->reject(text.error().text());
        } else if (call.command == "drop") {
            // never answered
        } else if (call.command == "report") {
            // Both windows run the probe page (cup.html falls back to index.html).
            const std::string name = call.window_label + ":" + std::string(call.args.at("name").as_string());
            (*reports)[name] = {call.args.at("ok").as_bool(), call.args.at("value")};
            // Every report is answered with null, so the page can go on.
            call.responder->resolve(nullptr);
            // Each window's ready report broadcasts a ping to all windows.
            if (name.ends_with(":ready")) (void)app.emit("probe://ping", json::object{{"n", 1}});
            // Each page's last report is the event; the opener runs xdg-open twice.
            const bool all_in = reports->count("main:event") && reports->count("cup:event");
            auto xdg_open_ran_twice = [opened] {
                std::ifstream in(opened);
                // open_url and reveal each run xdg-open once, and each run writes at least one
                // line.
                return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n') >= 2;
            };
            // The opener's processes run on their own, so the checks wait for their output in the
            // file.
            if (all_in && name.ends_with(":event")) when(xdg_open_ran_twice, [&app, reports, opened] {
                // Requires main's report to exist, with exactly this ok flag and value.
                auto is = [&](const std::string& n, bool ok, const json::value& v) {
                    auto it = reports->find("main:" + n);
                    const bool good = it != reports->end() && it->second.first == ok && it->second.second == v;
                    check(good, n + (it == reports->end() ? " (no report)" : " -> " + json::serialize(it->second.second)));
                };
                // Requires a failed report whose value is a string containing text.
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
                // The header main was served with: the program's policy plus the probe pages' hash
                // list.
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
                // An unknown command reports failure with a "not found" text.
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
                // Revealing an item opens the folder that holds it; what is not an
                // item in a folder is refused.
                is("reveal", true, nullptr);
                refused("reveal_in_file", "no such item: /proc/version/x");
                refused("reveal_missing", "no such item: /no/such/folder/x");
                refused("reveal_relative", "the path must be absolute");
                refused("reveal_root", "no such item: /");
                // The two xdg-open processes may finish in either order.
                auto lines = read_file(opened);
                // The URL carries shell metacharacters and must arrive as one unchanged argument.
                // The reveal must open /proc.
                const std::set<std::string> want{"https://example.com/a?b=1&c=$(id);x", "/proc"};
                std::set<std::string> got;
                for (std::istringstream in(lines); std::getline(in, lines);) got.insert(lines);
                check(got == want, "xdg-open got the URL as it was and the item's folder");
                // Undecorated: the page's corner is the window's.
                auto outer = reports->find("main:outer_position");
                // Compares against main's outer_position report. If that report is missing, the
                // value compared is JSON null.
                is("inner_position", true, outer == reports->end() ? json::value() : outer->second.second);
                // The logging plug-in: records of level info and up reach the log file.
                tiffelo::log::get(tiffelo::log::lib)->info("probe info line");
                tiffelo::log::get(tiffelo::log::lib)->debug("probe debug line");
                const auto log = read_file(*app.app_log_dir() / "Tiffelo.log");
                check(log.find("[tiffelo_lib][info] probe info line") != std::string::npos, "info reaches the log file");
                check(log.find("probe debug line") == std::string::npos, "debug does not");
                finish(app);
            });
        } else {
            // Any other command returns false from this handler.
            return false;
        }
        return true;
    });
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        // The page's main resource carries the policy header made for it.
        auto& main = gtk_window(app, "main");
        // Stays connected, so every finished load of main is checked, not just the first.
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

// The program's own placement, called from another thread as the core does.
// PROBE_CUP_AT "x,y" is where the cup must land on the scenario's display;
// PROBE_WORK_AREA "x,y,width,height" the work area that display announces.
void placement_scenario(gtk::Builder& b) {
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        const char* wanted = std::getenv("PROBE_CUP_AT");
        // Without PROBE_CUP_AT the scenario fails at once.
        if (!wanted) {
            check(false, "PROBE_CUP_AT names where the cup goes");
            finish(app);
        }
        auto& cup = gtk_window(app, "cup");
        // Connected before the cup is shown from the other thread.
        on_mapped(GTK_WIDGET(cup.gtk_window()), [&app, want = std::string(wanted)] {
            // Moves GTK queued before mapping are done once the loop is idle.
            when_idle([&app, want] {
                auto& cup = gtk_window(app, "cup");
                check(gtk_widget_get_visible(GTK_WIDGET(cup.gtk_window())), "cup is shown");
                const auto at = cup.outer_position();
                const std::string got = std::to_string(at.x) + "," + std::to_string(at.y);
                check(got == want, "cup placed at " + got + " (wanted " + want + ")");
                if (const char* area = std::getenv("PROBE_WORK_AREA")) {
                    // Reports "none" when the cup's monitor is unknown.
                    auto m = cup.current_monitor();
                    const std::string seen = m && *m ? std::to_string((*m)->work_position.x) + "," +
                                                           std::to_string((*m)->work_position.y) + "," +
                                                           std::to_string((*m)->work_size.width) + "," +
                                                           std::to_string((*m)->work_size.height)
                                                     : "none";
                    check(seen == area, "work area " + seen + " (announced " + area + ")");
                }
                finish(app);
            });
        });
        // Placement runs off the ui thread, the same way the core calls it.
        std::thread([&app] { desktop::show_cup_window(app); }).detach();
        return {};
    });
}

// ---------------------------------------------------------------- drag

void show_main_at(App& app, PhysicalPosition at, std::function<void()> fn) {
    // The position is set before show, so the window is mapped where it belongs.
    auto& main = gtk_window(app, "main");
    (void)main.set_position(at);
    (void)main.show();
    // The map and the page load each count down once. Whichever comes second schedules fn for
    // idle, so their order does not matter.
    auto pending = std::make_shared<int>(2);
    auto ready = [pending, fn = std::move(fn)] {
        if (--*pending == 0) when_idle(fn);
    };
    on_mapped(GTK_WIDGET(main.gtk_window()), ready);
    on_loaded(main.web_view(), [ready](const std::string&) { ready(); });
}

void drag_scenario(gtk::Builder& b) {
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        // The press lands at 200,130, which is 100,30 inside the window at 100,100. The pointer
        // then moves +120,+80 in total before release, so the window must end at 220,180.
        show_main_at(app, {100, 100}, [&app] {
            // A real pointer drag on the page's drag region moves the window.
            const char* argv[] = {"xdotool", "mousemove", "200", "130", "sleep", "0.2", "mousedown", "1", "sleep", "1.0",
                                  "mousemove", "260", "170", "sleep", "0.2", "mousemove", "320", "210", "sleep", "0.3",
                                  "mouseup", "1", nullptr};
            GPid pid;
            GError* error = nullptr;
            // G_SPAWN_DO_NOT_REAP_CHILD is what lets g_child_watch_add see the exit. If the spawn
            // fails, the run ends.
            if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, &error)) {
                check(false, std::string("xdotool runs: ") + error->message);
                finish(app);
            }
            // After xdotool exits, the position is polled, because the window manager may apply
            // the move later.
            g_child_watch_add(pid, [](GPid, gint, gpointer data) {
                auto& app = *static_cast<App*>(data);
                waiting_for = "the window to reach 220,180";
                when([&app] { return gtk_window(app, "main").outer_position() == PhysicalPosition{220, 180}; },
                     [&app] {
                         check(true, "dragged from 100,100 to 220,180");
                         finish(app);
                     });
            }, &app);
        });
        return {};
    });
}

// ---------------------------------------------------------------- origin

// A page of another origin, on the scheme "elsewhere" that the test serves.
constexpr const char* foreign_page = "elsewhere://host/foreign.html";
// The link that is dragged onto main. Nothing may ever request it.
constexpr const char* away_page = "elsewhere://host/away.html";

// State that the origin scenario's handlers, the log listener and the drag callbacks share.
struct OriginRun {
    App* app = nullptr;
    std::map<std::string, int> requests;  // path -> requests of the scheme "elsewhere"
    std::string token;                    // of the main page's document
    bool cup_foreign_loaded = false;
    bool cup_called = false;              // a call from the foreign page reached the handler
    bool opened_reported = false;
    bool new_window_refused = false;
    // Starts at success, so the drop check fails unless drag-failed records
    // GTK_DRAG_RESULT_NO_TARGET.
    GtkDragResult drag_result = GTK_DRAG_RESULT_SUCCESS;
    bool drag_failed = false;
};

// Function-static, so the plain callbacks can reach it without data pointers.
OriginRun& origin_run() {
    static OriginRun run;
    return run;
}

// Every log line reaches this on the ui thread.
std::function<void(const std::string&)> log_listener;

// Every path is served the foreign page, and each request is counted by path. The stream owns the
// g_strndup copy and frees it with g_free.
void serve_elsewhere(WebKitURISchemeRequest* request, gpointer) {
    origin_run().requests[webkit_uri_scheme_request_get_path(request)]++;
    const std::string body = read_file(std::filesystem::path(PROBE_PAGES_DIR) / "foreign.html");
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strndup(body.data(), body.size()), gssize(body.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, gint64(body.size()), "text/html");
    g_object_unref(stream);
}

// Throws std::bad_cast if the app is not a GtkApp.
gtk::GtkApp& gtk_app(App& app) { return dynamic_cast<gtk::GtkApp&>(app); }

// Declared ahead because the callbacks in check_main_stayed and origin_scenario continue into it.
void origin_step_drop(App& app);

// The main page must still be the document it was, at its own address.
void check_main_stayed(App& app, const std::string& how, std::function<void()> then) {
    auto& main = gtk_window(app, "main");
    read_page(main.web_view(), "JSON.stringify({ token: window.probeToken, drags: window.probeDrags })",
              [&app, how, then = std::move(then)](std::string text) {
                  auto& run = origin_run();
                  // The text is the JSON form of the string made by JSON.stringify. The first
                  // parse yields that string, and the second parses the object inside it.
                  const auto seen = json::parse(json::parse(text).as_string());
                  check(seen.at("token") == json::value(json::string(run.token)), how + ": the page stays where it was");
                  check(seen.at("drags").as_array().empty(), how + ": the page saw no drag " + text);
                  const char* uri = webkit_web_view_get_uri(gtk_window(app, "main").web_view());
                  check(uri && std::string(uri) == "tiffelo://localhost/nav.html", how + ": the address stays");
                  // operator[] reads an unrequested path as 0.
                  check(run.requests["/away.html"] == 0, how + ": nothing was asked of the other origin");
                  then();
              });
}

void origin_scenario(gtk::Builder& b) {
    b.invoke_handler([](App& app, Invoke& call) -> bool {
        auto& run = origin_run();
        // Every call is answered with null before anything else.
        call.responder->resolve(nullptr);
        // A call from the cup window, which shows the foreign page, is only recorded.
        if (call.window_label == "cup") {
            run.cup_called = true;
            return true;
        }
        if (call.command != "report") return true;
        const std::string name(call.args.at("name").as_string());
        const auto& value = call.args.at("value");
        if (name == "loaded") {
            // The main page's document token. check_main_stayed later compares against it.
            run.token = std::string(value.as_string());
        } else if (name == "ping") {
            // The event reached the app's page; a foreign page must have had nothing.
            read_page(gtk_window(app, "cup").web_view(), "JSON.stringify({ injected: window.injected, got: window.got })",
                      [&app](std::string text) {
                          // The expected text is double-encoded, as read_page delivers it.
                          check(text == R"("{\"injected\":false,\"got\":[]}")",
                                "a foreign page gets no shell script, no event and no answer: " + text);
                          check(!origin_run().cup_called, "no call of a foreign page reaches the command handler");
                          check(origin_run().requests["/foreign.html"] == 1, "the foreign page was loaded once");
                          waiting_for = "the refusal of the scripted location change";
                          (void)gtk_app(app).emit_to("main", "probe://leave", "\"location\"");
                      });
            return true;
        } else if (name == "opened") {
            // The page reports the value as text, so this compares with the string "null".
            check(value == "null", "window.open gives the page no window");
            run.opened_reported = true;
        }
        const bool both_loaded = !run.token.empty() && run.cup_foreign_loaded;
        // The ping goes out exactly once, from whichever comes second: this report, or the cup's
        // finished load in setup.
        if (name == "loaded" && both_loaded) (void)app.emit("probe://ping", json::object{{"n", 1}});
        // window.open is done only when both its refusal log line and this report are in. The same
        // test in log_listener covers the other order.
        if (run.opened_reported && run.new_window_refused && name == "opened") {
            check(app.get_window("main") && app.get_window("cup"), "no window was added");
            check_main_stayed(app, "window.open", [&app] { origin_step_drop(app); });
        }
        return true;
    });
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        auto& run = origin_run();
        run.app = &app;
        auto& main = gtk_window(app, "main");
        auto& cup = gtk_window(app, "cup");
        // The test's own scheme is registered on the cup view's web context.
        webkit_web_context_register_uri_scheme(webkit_web_view_get_context(cup.web_view()), "elsewhere", serve_elsewhere,
                                               nullptr, nullptr);
        // The cup window shows a foreign page: its guard is switched off to
        // get one there, so what is left to keep the page out is the bridge.
        const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        // Blocks only the decide-policy handlers whose data is the cup's window object. Exactly
        // one such guard is expected.
        const guint blocked = g_signal_handlers_block_matched(cup.web_view(), GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                                              decide, 0, nullptr, nullptr, &cup);
        check(blocked == 1, "the cup's navigation guard is switched off for the test");
        on_loaded(cup.web_view(), [&app](const std::string& uri) {
            auto& run = origin_run();
            check(uri == foreign_page, "the cup shows the foreign page: " + uri);
            run.cup_foreign_loaded = true;
            if (!run.token.empty()) (void)app.emit("probe://ping", json::object{{"n", 1}});
        });
        webkit_web_view_load_uri(cup.web_view(), foreign_page);

        // The main page leaving its origin fails at once.
        g_signal_connect(main.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
            const char* uri = webkit_web_view_get_uri(v);
            if (e != WEBKIT_LOAD_COMMITTED || !uri || std::string(uri).starts_with("tiffelo://localhost/")) return;
            check(false, std::string("the main window left the app's origin for ") + uri);
            finish(*static_cast<App*>(d));
        }), &app);
        (void)main.set_position({100, 100});
        (void)main.show();

        // Receives each log line on the ui thread, by way of LineSink.
        log_listener = [&app](const std::string& line) {
            auto& run = origin_run();
            // The first refusal comes before any opened report, so it belongs to the scripted
            // location change. The step after it asks the page to try window.open.
            if (line == "window main: navigation to elsewhere://host refused" && !run.opened_reported) {
                check_main_stayed(app, "a scripted location change", [&app] {
                    waiting_for = "the refusal of window.open";
                    (void)gtk_app(app).emit_to("main", "probe://leave", "\"open\"");
                });
            } else if (line == "window main: new window refused") {
                run.new_window_refused = true;
                if (run.opened_reported) {
                    check(app.get_window("main") && app.get_window("cup"), "no window was added");
                    check_main_stayed(app, "window.open", [&app] { origin_step_drop(app); });
                }
            }
        };
        waiting_for = "both pages to load";
        return {};
    });
}

// A link dragged from another window and dropped onto the main page.
void origin_step_drop(App& app) {
    // A separate undecorated window at 700,100 acts as the drag source. Its three targets have
    // info 0, 1 and 2.
    waiting_for = "the end of the drag";
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(source), FALSE);
    gtk_window_move(GTK_WINDOW(source), 700, 100);
    gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), box);
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                             {const_cast<gchar*>("_NETSCAPE_URL"), 0, 1},
                                             {const_cast<gchar*>("text/plain"), 0, 2}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 3, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
    auto data_get = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
        // Info 0 gets a URI list; the other targets get the link as plain text.
        if (info == 0) {
            gchar* uris[] = {const_cast<gchar*>(away_page), nullptr};
            gtk_selection_data_set_uris(data, uris);
        } else {
            gtk_selection_data_set_text(data, away_page, -1);
        }
    };
    g_signal_connect(box, "drag-data-get", G_CALLBACK(data_get), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) -> gboolean {
        origin_run().drag_failed = true;
        origin_run().drag_result = result;
        // TRUE also tells GTK the failure has been handled.
        return TRUE;  // no animation back
    }), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
        // Posted so the checks run after the drag has been fully torn down.
        gtk::post_later([&app = *static_cast<App*>(d)] {
            auto& run = origin_run();
            check(run.drag_failed && run.drag_result == GTK_DRAG_RESULT_NO_TARGET,
                  "the view takes no drop (drag result " + std::to_string(int(run.drag_result)) + ")");
            check_main_stayed(app, "a dropped link", [&app] { finish(app); });
        });
    }), &app);
    gtk_widget_show_all(source);
    on_mapped(source, [] {
        when_idle([] {
            // Press on the source, drag over the main page (at 100,100) and let go there.
            const char* argv[] = {"xdotool", "mousemove", "760", "160", "sleep", "0.1", "mousedown", "1", "sleep", "0.1",
                                  "mousemove", "740", "180", "sleep", "0.1", "mousemove", "600", "300", "sleep", "0.1",
                                  "mousemove", "320", "420", "sleep", "0.1", "mousemove", "300", "430", "sleep", "0.2",
                                  "mouseup", "1", nullptr};
            GError* error = nullptr;
            if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
                check(false, std::string("xdotool runs: ") + error->message);
        });
    });
}

// ---------------------------------------------------------------- held

// The app's own pages; two rounds are sent before the cup page has loaded.
void held_scenario(gtk::Builder& b) {
    // The state get_state answers with, without a logo. marked_snapshot differs only in having a
    // logo_url.
    static constexpr const char* snapshot =
        R"({"muted":true,"volume":null,"live":{"me":{"name":"Mia","preference":"Zwart"},"org":{"logo_url":null,"tune_url":null}}})";
    static constexpr const char* marked_snapshot =
        R"({"muted":true,"volume":null,"live":{"me":{"name":"Mia","preference":"Zwart"},)"
        R"("org":{"logo_url":"data:image/gif;base64,R0lGODlhAQABAAAAACw=","tune_url":null}}})";
    b.invoke_handler([](App&, Invoke& call) -> bool {
        if (call.command == "get_state") call.responder->resolve(json::parse(snapshot));
        else call.responder->resolve(nullptr);
        return true;
    });
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        auto& cup = gtk_window(app, "cup");
        // The main page loads first and alone; the cup page waits for it.
        check(webkit_web_view_is_loading(gtk_window(app, "main").web_view()), "the main page is loading");
        check(webkit_web_view_get_uri(cup.web_view()) == nullptr, "the cup page has not started loading");
        // Both rounds are emitted before the cup page exists. The expected title names the second
        // initiator, so both must arrive in their order.
        for (const char* initiator : {"Anna", "Bram"})
            (void)app.emit_json("tiffel://server", std::string(R"({"type":"round_started","round_id":")") + initiator +
                                                       R"(","initiator":")" + initiator +
                                                       R"(","deadline_ms":null,"timeout_secs":45,"you_voted":false})");
        waiting_for = "the cup page to show the rounds";
        on_loaded(cup.web_view(), [&app](const std::string&) {
            // A status sent after the rounds: once its logo is on the mug, the
            // page has handled every event before it.
            (void)app.emit_json("tiffel://status", marked_snapshot);
            // Waits until an image appears under #label, which the later status with a logo
            // causes, and then reads what the mug shows.
            const char* body = R"(
                const marked = () => document.querySelector('#label img');
                await new Promise((resolve) => {
                  if (marked()) return resolve();
                  new MutationObserver(() => marked() && resolve())
                    .observe(document.getElementById('label'), { childList: true, subtree: true });
                });
                return JSON.stringify({
                  shown: document.getElementById('stage').classList.contains('in'),
                  title: (document.querySelector('#content .title') || {}).textContent || '',
                });)";
            webkit_web_view_call_async_javascript_function(
                gtk_window(app, "cup").web_view(), body, -1, nullptr, nullptr, nullptr, nullptr,
                +[](GObject* v, GAsyncResult* r, gpointer d) {
                    auto& app = *static_cast<App*>(d);
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, &error);
                    std::string text = "(error) ";
                    if (value) {
                        // The function returns the string from JSON.stringify, and
                        // jsc_value_to_string yields its raw text. Unlike read_page, this text is
                        // not quoted again.
                        char* got = jsc_value_to_string(value);
                        text = got;
                        g_free(got);
                        g_object_unref(value);
                    } else {
                        text += error->message;
                    }
                    // Only the error path holds an error to free.
                    if (error) g_error_free(error);
                    gtk::guarded([&] {
                        check(text == R"({"shown":true,"title":"Bram heeft zin in tiffel"})",
                              "the rounds sent during the load arrive, in order: " + text);
                        finish(app);
                    });
                },
                &app);
        });
        return {};
    });
}

// ---------------------------------------------------------------- shadow

// One pixel of the screen as the compositor shows it.
std::array<int, 3> screen_pixel(int x, int y) {
    // Reads one pixel from the root window. A failed capture gives -1s, which never equal a real
    // colour.
    GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!p) return {-1, -1, -1};
    const guchar* px = gdk_pixbuf_get_pixels(p);
    // Only the first three bytes, red, green and blue, are kept; any alpha is ignored.
    std::array<int, 3> rgb{px[0], px[1], px[2]};
    g_object_unref(p);
    return rgb;
}

std::string text(const std::array<int, 3>& rgb) {
    return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

// The frameless main window at 200,150 on a composited display: a shadow
// darkens the desktop just below it, and none lies far from it.
void shadow_scenario(gtk::Builder& b) {
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        check(gdk_screen_is_composited(gdk_screen_get_default()), "the display has a compositor");
        show_main_at(app, {200, 150}, [&app] {
            auto& main = gtk_window(app, "main");
            const auto at = main.outer_position();
            const auto size = main.outer_size();
            check(at == PhysicalPosition{200, 150}, "the window is where it was put: " + std::to_string(at.x) + "," +
                                                        std::to_string(at.y));
            // Compared in physical pixels against the record's logical 460x720, which match only
            // at scale 1.
            check(size && *size == PhysicalSize{460, 720}, "its size leaves the shadow out");
            // Desktop, page and the shadow 8 px below the window's bottom edge.
            waiting_for = "the compositor to show the window and its shadow";
            // The point 430,500 lies inside the window, which spans 200..660 by 150..870. Once it
            // shows the page's colour, the window is on screen. "below" is then 878, 8 px under
            // the bottom edge at 870, and "far" is 930.
            when([] { return screen_pixel(430, 500) == std::array<int, 3>{0xff, 0xf4, 0xe6}; }, [&app] {
                const auto desktop = screen_pixel(40, 40);
                const auto below = screen_pixel(430, 150 + 720 + 8);
                const auto far = screen_pixel(430, 150 + 720 + 60);
                check(far == desktop, "far from the window the desktop shows: " + text(far));
                // Each channel must be more than 20 darker than the desktop.
                check(below[0] < desktop[0] - 20 && below[1] < desktop[1] - 20 && below[2] < desktop[2] - 20,
                      "just below the window the desktop is darkened: " + text(below) + " on " + text(desktop));
                finish(app);
            });
        });
        return {};
    });
}

// ---------------------------------------------------------------- panel

// The frameless main window at 100,100 with a page that paints nothing: the
// window shows its panel in its own colour, with the page's rounded corners
// left clear.
void panel_scenario(gtk::Builder& b) {
    b.setup([](App& app) -> shell::Result<void> {
        deadline(app, 60);
        const auto colour = gtk_window(app, "main").config().background;
        check(colour.has_value(), "the main window has a panel colour");
        // Without a panel colour the check above has already failed. finish is not called, so the
        // run ends at its deadline.
        if (!colour) return {};
        const std::array<int, 3> panel{colour->red, colour->green, colour->blue};
        show_main_at(app, {100, 100}, [&app, panel] {
            waiting_for = "the window to show its panel";
            // The window's centre (330,460) shows the panel. The checks then look at 1 px in from
            // the corner, at 8 px in, and at the middle of the top edge.
            when([panel] { return screen_pixel(100 + 230, 100 + 360) == panel; }, [&app, panel] {
                const auto corner = screen_pixel(100 + 1, 100 + 1);
                const auto inside = screen_pixel(100 + 8, 100 + 8);
                const auto edge = screen_pixel(100 + 230, 100 + 1);
                check(corner != panel, "the rounded corner stays clear: " + text(corner));
                check(inside == panel, "just inside the corner's curve the panel shows: " + text(inside));
                check(edge == panel, "along the top edge the panel shows: " + text(edge));
                finish(app);
            });
        });
        return {};
    });
}

// Waits until a compositing manager owns the screen (a minute at most: a
// loaded machine may take seconds to start one).
bool wait_for_compositor() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    // The compositing manager of screen 0 owns the _NET_WM_CM_S0 selection.
    const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
    bool owned = false;
    // Up to 3000 tries 20 ms apart, which is the minute stated above.
    for (int i = 0; i < 3000 && !owned; ++i) {
        owned = XGetSelectionOwner(d, selection) != None;
        if (!owned) g_usleep(20000);
    }
    XCloseDisplay(d);
    return owned;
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
        // Assumes the menu and a default window icon exist; both are dereferenced.
        TrayIconSpec spec{"main", *app.default_window_icon(), "Tiffelo", *menu,
                          [chosen](App&, const std::string& id) { chosen->push_back(id); }, nullptr};
        auto icon = app.create_tray_icon(std::move(spec));
        check(bool(icon), std::string("tray icon created") + (icon ? "" : ": " + icon.error().message));
        auto mute = (*menu)->check_item("mute");
        check(mute && !(*menu)->check_item("coffee") && !(*menu)->check_item("nope"), "check items by id");
        // set_checked is called off the ui thread, so it must wait for the ui thread. The state
        // read right after must therefore already show the mark.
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
        // Binding creates the socket file. Closing without unlinking leaves a file that no one
        // listens on.
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The zeroed struct and the bound of size - 1 keep sun_path terminated.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::unlink(path.c_str());
        check(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "a stale socket is left at " + path.string());
        ::close(s);
    }
    // Done when the hand-over has arrived and the second process has ended.
    static int awaited = 2;
    b.plugin(gtk::single_instance([](App& app, std::vector<std::string> args, std::string cwd) {
        check(gtk::on_ui_thread(), "the callback runs on the ui thread");
        // The arguments are [0] the executable, [1] the scenario, [2] the identifier, [3] "second"
        // and [4] "with space". The last one must arrive as a single argument.
        check(args.size() == 5 && args[1] == "single_instance" && args[3] == "second" && args[4] == "with space",
              "the second launch's arguments arrive");
        check(cwd == "/", "and its working folder: " + cwd);
        if (--awaited == 0) finish(app);
    }));
    b.plugin(gtk::logging());
    b.setup([identifier, second](App& app) -> shell::Result<void> {
        // The second process must hand over its launch and end before reaching setup.
        if (second) {
            check(false, "the second process must not reach setup");
            finish(app);
        }
        deadline(app, 60);
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const char* argv[] = {self.c_str(), "single_instance", identifier.c_str(), "second", "with space", nullptr};
        GPid pid;
        GError* error = nullptr;
        // The child starts in "/", which the callback's working-folder check expects.
        if (!g_spawn_async("/", const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
            check(false, std::string("second process starts: ") + error->message);
            finish(app);
        }
        g_child_watch_add(pid, [](GPid, gint status, gpointer data) {
            check(g_spawn_check_wait_status(status, nullptr), "the second process ends with exit code 0");
            if (--awaited == 0) finish(*static_cast<App*>(data));
        }, &app);
        return {};
    });
}

// ---------------------------------------------------------------- restart

// Whether a file below `dir` holds `key`, as UTF-8 or UTF-16.
bool stored_on_disk(const std::filesystem::path& dir, const std::string& key) {
    std::string wide;
    // Interleaves a NUL after each byte, which is UTF-16LE for ASCII: "ab" becomes "a\0b\0".
    for (char c : key) wide += std::string{c, '\0'};
    std::error_code ec;
    // Any error from the iterator ends the walk, and the key then counts as not found.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string bytes = read_file(it->path());
        if (bytes.find(key) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
    }
    return false;
}

// Restarts once; the new image runs with the same arguments, at the same
// origin, and finds what the page kept in local storage before.
void restart_scenario(gtk::Builder& b) {
    b.invoke_handler([](App& app, Invoke& call) {
        call.responder->resolve(nullptr);
        if (call.command != "report" || call.window_label != "main" || call.args.at("name") != "storage") return true;
        const auto value = call.args.at("value");
        // On the first run, PROBE_RESTARTED is unset. Marking it with this pid lets the restarted
        // image know it is the second run.
        if (!std::getenv("PROBE_RESTARTED")) {
            check(value.as_object().at("before").is_null(), "a fresh profile has nothing stored");
            setenv("PROBE_RESTARTED", std::to_string(getpid()).c_str(), 1);
            // The restart comes once the page's storage has reached the disk.
            waiting_for = "the page's storage on disk";
            // XDG_DATA_HOME is set by main to the run's data folder.
            when([] { return stored_on_disk(std::getenv("XDG_DATA_HOME"), "probe.runs.main"); }, [&app] { app.restart(); });
            return true;
        }
        const auto args = dynamic_cast<gtk::GtkApp&>(app).args();
        // The same pid after the restart shows the new image replaced this process rather than
        // starting another one.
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
    // Needs four comma-separated integers, otherwise it reports failure.
    long v[4];
    if (std::sscanf(area.c_str(), "%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    ::Window root = DefaultRootWindow(d);
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    auto set = [&](const char* name, Atom type, const void* data, int n) {
        XChangeProperty(d, root, atom(name), type, 32, PropModeReplace, static_cast<const unsigned char*>(data), n);
    };
    // Pointing _NET_SUPPORTING_WM_CHECK at the root itself stands in for a window manager's check
    // window.
    const long check = long(root);
    const long supported[] = {long(atom("_NET_WORKAREA")), long(atom("_GTK_WORKAREAS"))};
    const long desktop = 0;
    set("_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check, 1);
    set("_NET_SUPPORTED", XA_ATOM, supported, 2);
    set("_NET_CURRENT_DESKTOP", XA_CARDINAL, &desktop, 1);
    set("_NET_WORKAREA", XA_CARDINAL, v, 4);
    set("_GTK_WORKAREAS_D0", XA_CARDINAL, v, 4);
    // The properties must reach the server before GTK opens its own connection and reads them.
    XSync(d, False);
    // The connection stays open: a server whose last client leaves resets and
    // drops the properties.
    return true;
}

}  // namespace

// Scenario setup comes first, then environment and display checks, then the build. Exit codes: 0
// or 1 is the verdict, and 2 is a usage error or a deadline.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: shell_probe windows|bridge|placement|drag|origin|held|shadow|panel|tray|single_instance|restart\n";
        return 2;
    }
    const std::string scenario = argv[1];
    // The second single_instance process gets the first process's identifier and the extra
    // argument "second".
    const bool named = argc > 2 && scenario == "single_instance";
    // Otherwise the identifier is unique to this process, so runs do not share one instance.
    const std::string identifier = named ? argv[2] : "com.tiffelo.probe." + std::to_string(getpid());
    const bool second = named && argc > 3;
    const auto home = std::filesystem::temp_directory_path() / ("shell-probe-" + std::to_string(getpid()));
    // A fresh profile for every run (a process id comes round again), kept
    // only across the restart scenario's restart.
    probe_home = home;
    // The profile is wiped unless PROBE_RESTARTED holds this very pid, which keeps the page's
    // storage across the restart.
    if (const char* restarted = std::getenv("PROBE_RESTARTED"); !restarted || restarted != std::to_string(getpid()))
        std::filesystem::remove_all(home);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

    // The work area is announced before the app opens the display.
    if (const char* area = std::getenv("PROBE_WORK_AREA"); area && !announce_work_area(area)) {
        std::cout << "FAIL cannot announce the work area " << area << std::endl;
        return 1;
    }
    if (std::getenv("PROBE_COMPOSITOR") && !wait_for_compositor()) {
        std::cout << "FAIL no compositing manager took the display" << std::endl;
        return 1;
    }
    gtk::Builder builder;
    if (scenario == "windows") windows_scenario(builder);
    else if (scenario == "bridge") bridge_scenario(builder, home);
    else if (scenario == "placement") placement_scenario(builder);
    else if (scenario == "drag") drag_scenario(builder);
    else if (scenario == "origin") origin_scenario(builder);
    else if (scenario == "held") held_scenario(builder);
    else if (scenario == "shadow") shadow_scenario(builder);
    else if (scenario == "panel") panel_scenario(builder);
    else if (scenario == "tray") tray_scenario(builder);
    else if (scenario == "restart") restart_scenario(builder);
    else if (scenario == "single_instance") single_instance_scenario(builder, identifier, second);
    else {
        std::cerr << "unknown scenario " << scenario << '\n';
        return 2;
    }
    // Only the origin scenario replaces the log sinks. Its listener reacts to the shell's refusal
    // lines, and stdout still shows every line.
    if (scenario == "origin")
        tiffelo::log::set_sinks({std::make_shared<LineSink>([](std::string line) {
                                     if (log_listener) log_listener(line);
                                 }),
                                 std::make_shared<spdlog::sinks::stdout_sink_mt>()});
    // held uses the app's embedded pages, but still its own identifier.
    auto context = scenario == "held" ? bundle::build_context(bundle::embedded_assets()) : probe_context(identifier);
    if (scenario == "held") context.config.identifier = identifier;
    // The origin scenario's windows get the navigation probe page, whose address check_main_stayed
    // expects.
    if (scenario == "origin")
        for (auto& w : context.config.windows) w.url = "nav.html";
    // Scenarios that look at the windows get pages that do nothing to them.
    if (scenario == "windows" || scenario == "placement" || scenario == "drag" || scenario == "shadow")
        for (auto& w : context.config.windows) w.url = "quiet.html";
    if (scenario == "panel")
        for (auto& w : context.config.windows) w.url = "clear.html";
    // All scenario handlers are set before build.
    auto app = builder.build(std::move(context));
    if (!app) {
        // No display is a failure, never a skip.
        std::cout << "FAIL the app cannot be built: " << app.error().message << std::endl;
        return 1;
    }
    (*app)->run();
}
