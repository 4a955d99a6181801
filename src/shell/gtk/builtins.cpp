/*
 * Answers the commands of the built-in plug-ins that the shell handles itself once no registered
 * plug-in has claimed the name. run_builtin routes on the plug-in name. Each handler reads its
 * arguments, acts, and answers through the call's responder, rejecting commands it does not know
 * with a "not implemented" text. Window commands come from a static table of name-to-lambda
 * entries and act on the window the label argument names, or else on the caller. Listed names that
 * run_builtin has no branch for fall through to the final rejection.
 */
#include "shell/gtk/builtins.hpp"

#include "shell/args.hpp"
#include "shell/gtk/app.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>

namespace tiffelo::shell::gtk {
namespace {

namespace json = boost::json;

// is_builtin_plugin checks this list; dispatch consults it only after the registered plug-ins.
constexpr std::string_view builtin_plugins[] = {"app",  "event", "image",   "menu",  "path",
                                                "resources", "tray", "webview", "window"};

json::value to_json(PhysicalSize s) { return json::object{{"width", s.width}, {"height", s.height}}; }
json::value to_json(PhysicalPosition p) { return json::object{{"x", p.x}, {"y", p.y}}; }
// A missing monitor becomes JSON null rather than an object.
json::value to_json(const std::optional<Monitor>& m) {
    if (!m) return nullptr;
    return json::object{{"position", to_json(m->position)},
                        {"size", to_json(m->size)},
                        {"workArea", json::object{{"position", to_json(m->work_position)}, {"size", to_json(m->work_size)}}},
                        {"scaleFactor", m->scale_factor}};
}

// Event names: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
    // The character is widened through unsigned char so that bytes above 127 reach isalnum safely;
    // an empty name is rejected.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

template <class T>
void answer(Invoke& call, Result<T> r) {
    // A failure rejects with the error message; a void success resolves to null, and any other
    // result is converted by the matching to_json.
    if (!r) return call.responder->reject(r.error().message);
    if constexpr (std::is_void_v<T>)
        call.responder->resolve(nullptr);
    else
        call.responder->resolve(to_json(*r));
}

using Handler = std::function<void(GtkApp&, GtkShellWindow& target, Invoke&)>;

void event_command(GtkApp& app, std::string_view command, Invoke& call) {
    // All four commands, unlisten included, need a valid event name before anything else happens.
    if (command == "listen" || command == "emit" || command == "emit_to" || command == "unlisten") {
        auto name = arg_string(call, "event");
        if (!name) return call.responder->reject(name.error().text());
        if (!valid_event_name(*name))
            return call.responder->reject("invalid event name " + *name);
        const json::value* payload = call.args.if_contains("payload");
        const json::value none;
        // listen only hands out a fresh id from the app's counter, and unlisten only acknowledges;
        // neither keeps any record here.
        if (command == "listen") return call.responder->resolve(app.next_listener_id());
        if (command == "unlisten") return call.responder->resolve(nullptr);
        if (command == "emit") {
            (void)app.emit(*name, payload ? *payload : none);
            return call.responder->resolve(nullptr);
        }
        // Only emit_to reaches this point, and it also needs a string target label.
        auto target = arg_string(call, "target");
        if (!target) return call.responder->reject(target.error().text());
        (void)app.emit_to(*target, *name, json::serialize(payload ? *payload : none));
        return call.responder->resolve(nullptr);
    }
    call.responder->reject("command plugin:event|" + std::string(command) + " not found");
}

// The function-local static is built once, on first use, with thread-safe initialisation.
const std::map<std::string_view, Handler>& window_commands() {
    static const std::map<std::string_view, Handler> table{
        {"minimize", [](GtkApp&, GtkShellWindow& w, Invoke& c) { w.minimize(); c.responder->resolve(nullptr); }},
        {"hide", [](GtkApp&, GtkShellWindow& w, Invoke& c) { answer(c, w.hide()); }},
        {"start_dragging", [](GtkApp&, GtkShellWindow& w, Invoke& c) { w.start_dragging(); c.responder->resolve(nullptr); }},
        {"internal_toggle_maximize",
         [](GtkApp&, GtkShellWindow& w, Invoke& c) { w.toggle_maximize(); c.responder->resolve(nullptr); }},
        {"is_visible", [](GtkApp&, GtkShellWindow& w, Invoke& c) {
             c.responder->resolve(bool(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window()))));
         }},
        {"is_minimized", [](GtkApp&, GtkShellWindow& w, Invoke& c) {
             GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
             // Before the window is realised there is no GdkWindow, and the answer is false.
             c.responder->resolve(g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0);
         }},
        {"is_maximized",
         [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(bool(gtk_window_is_maximized(w.gtk_window()))); }},
        {"is_focused",
         [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(bool(gtk_window_has_toplevel_focus(w.gtk_window()))); }},
        {"is_fullscreen", [](GtkApp&, GtkShellWindow& w, Invoke& c) {
             GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
             c.responder->resolve(g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
         }},
        {"is_decorated",
         [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(bool(gtk_window_get_decorated(w.gtk_window()))); }},
        {"is_resizable",
         [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(bool(gtk_window_get_resizable(w.gtk_window()))); }},
        {"is_maximizable", [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(w.config().maximizable); }},
        {"is_minimizable", [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(w.config().minimizable); }},
        {"is_closable",
         [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(bool(gtk_window_get_deletable(w.gtk_window()))); }},
        {"is_always_on_top", [](GtkApp&, GtkShellWindow& w, Invoke& c) {
             GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
             // While unrealised, the answer falls back to the configured always_on_top value.
             c.responder->resolve(g ? (gdk_window_get_state(g) & GDK_WINDOW_STATE_ABOVE) != 0 : w.config().always_on_top);
         }},
        {"is_enabled",
         [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(bool(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk_window())))); }},
        {"title", [](GtkApp&, GtkShellWindow& w, Invoke& c) {
             const char* t = gtk_window_get_title(w.gtk_window());
             // A window without a title answers an empty string rather than null.
             c.responder->resolve(json::string(t ? t : ""));
         }},
        {"scale_factor", [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(w.scale_factor()); }},
        {"inner_size", [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(to_json(w.inner_size())); }},
        {"outer_size", [](GtkApp&, GtkShellWindow& w, Invoke& c) { answer(c, w.outer_size()); }},
        {"outer_position", [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(to_json(w.outer_position())); }},
        {"inner_position", [](GtkApp&, GtkShellWindow& w, Invoke& c) { c.responder->resolve(to_json(w.inner_position())); }},
        {"primary_monitor", [](GtkApp&, GtkShellWindow& w, Invoke& c) { answer(c, w.primary_monitor()); }},
        {"current_monitor", [](GtkApp&, GtkShellWindow& w, Invoke& c) { answer(c, w.current_monitor()); }},
        {"available_monitors", [](GtkApp&, GtkShellWindow& w, Invoke& c) {
             json::array list;
             // Each monitor is wrapped in an optional so the one to_json overload serves both
             // single and listed monitors.
             for (const auto& m : w.available_monitors()) list.push_back(to_json(std::optional<Monitor>(m)));
             c.responder->resolve(std::move(list));
         }},
        {"get_all_windows", [](GtkApp& app, GtkShellWindow&, Invoke& c) {
             json::array labels;
             for (const auto& w : app.windows()) labels.emplace_back(w->label());
             c.responder->resolve(std::move(labels));
         }},
        {"cursor_position", [](GtkApp&, GtkShellWindow& w, Invoke& c) {
             GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
             int x = 0, y = 0;
             // The pointer position is scaled by the window's factor: (100, 50) at scale 2 answers
             // (200, 100).
             gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(d)), nullptr, &x, &y);
             const double s = w.scale_factor();
             c.responder->resolve(json::object{{"x", x * s}, {"y", y * s}});
         }},
    };
    return table;
}

void app_command(GtkApp& app, std::string_view command, Invoke& call) {
    const auto& info = app.info();
    if (command == "name") return call.responder->resolve(json::string(info.product_name));
    if (command == "version") return call.responder->resolve(json::string(info.version.to_string()));
    if (command == "identifier") return call.responder->resolve(json::string(info.identifier));
    if (command == "shell_version") return call.responder->resolve(json::string(shell_version));
    // This shell always answers true here, and answers null for bundle_type.
    if (command == "supports_multiple_windows") return call.responder->resolve(true);
    if (command == "bundle_type") return call.responder->resolve(nullptr);
    call.responder->reject("command plugin:app|" + std::string(command) + " is not implemented by this shell");
}

// Path operations on texts; nothing touches the file system.
void path_command(std::string_view command, Invoke& call) {
    namespace fs = std::filesystem;
    // generic_string always uses "/" as the separator.
    auto text = [](const fs::path& p) { return json::value(json::string(p.generic_string())); };
    if (command == "join") {
        const auto* paths = call.args.if_contains("paths");
        if (!paths || !paths->is_array()) return call.responder->reject("invalid args `paths` for command `join`: expected an array of strings");
        fs::path out;
        for (const auto& p : paths->as_array()) {
            if (!p.is_string()) return call.responder->reject("invalid args `paths` for command `join`: expected an array of strings");
            // The "/=" operator appends each element, and an absolute element replaces everything
            // before it. After lexical normalisation, ["a", "../b", "c"] gives "b/c".
            out /= std::string_view(p.as_string());
        }
        return call.responder->resolve(text(out.lexically_normal()));
    }
    auto path = arg_string(call, "path");
    if (!path) return call.responder->reject(path.error().text());
    const fs::path p(*path);
    if (command == "basename") {
        std::string name = p.filename().string();
        // The suffix is removed only on an exact match: "/x/file.txt" with ext ".txt" gives
        // "file". An ext of the wrong type is treated as no ext.
        if (auto ext = arg_optional_string(call, "ext"); ext && *ext && name.ends_with(**ext))
            name.resize(name.size() - (*ext)->size());
        return call.responder->resolve(json::string(name));
    }
    if (command == "dirname") return call.responder->resolve(text(p.parent_path()));
    if (command == "extname") {
        // The extension includes its dot, which is cut off: "a.tar.gz" gives "gz". A path without
        // an extension is rejected.
        const auto ext = p.extension().string();
        if (ext.empty()) return call.responder->reject("the path has no extension: " + *path);
        return call.responder->resolve(json::string(ext.substr(1)));
    }
    if (command == "is_absolute") return call.responder->resolve(p.is_absolute());
    if (command == "normalize") return call.responder->resolve(text(p.lexically_normal()));
    // A relative path is made absolute against the process's current directory before it is
    // normalised.
    if (command == "resolve") return call.responder->resolve(text(fs::absolute(p).lexically_normal()));
    call.responder->reject("command plugin:path|" + std::string(command) + " is not implemented by this shell");
}

void webview_command(GtkApp& app, GtkShellWindow& caller, std::string_view command, Invoke& call) {
    if (command == "get_all_webviews") {
        json::array list;
        // Each window has one page, so the webview label and the window label are the same.
        for (const auto& w : app.windows()) list.push_back(json::object{{"label", w->label()}, {"windowLabel", w->label()}});
        return call.responder->resolve(std::move(list));
    }
    if (command == "webview_size") return call.responder->resolve(to_json(caller.inner_size()));
    // The page always fills its window, so its position is always (0, 0).
    if (command == "webview_position") return call.responder->resolve(json::object{{"x", 0}, {"y", 0}});
    call.responder->reject("command plugin:webview|" + std::string(command) + " is not implemented by this shell");
}

}  // namespace

bool is_builtin_plugin(std::string_view plugin) {
    return std::find(std::begin(builtin_plugins), std::end(builtin_plugins), plugin) != std::end(builtin_plugins);
}

void run_builtin(GtkApp& app, GtkShellWindow& caller, std::string_view plugin, std::string_view command, Invoke& call) {
    if (plugin == "event") return event_command(app, command, call);
    if (plugin == "app") return app_command(app, command, call);
    if (plugin == "webview") return webview_command(app, caller, command, call);
    if (plugin == "path") return path_command(command, call);
    if (plugin == "window") {
        const auto& table = window_commands();
        auto it = table.find(command);
        if (it == table.end())
            return call.responder->reject("command plugin:window|" + std::string(command) +
                                          " is not implemented by this shell");
        // A window command acts on the window its `label` names, else the caller's.
        std::shared_ptr<GtkShellWindow> target = caller.shared_from_this();
        if (const auto* label = call.args.if_contains("label"); label && label->is_string()) {
            target = app.window(std::string_view(label->as_string()));
            // A label that names no window is rejected rather than falling back to the caller.
            if (!target) return call.responder->reject("window not found: " + std::string(label->as_string()));
        }
        return it->second(app, *target, call);
    }
    call.responder->reject("command plugin:" + std::string(plugin) + "|" + std::string(command) +
                           " is not implemented by this shell");
}

}  // namespace tiffelo::shell::gtk
