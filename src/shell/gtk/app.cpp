/*
 * Runs the GTK shell. GtkApp builds the WebKit context and the configured windows once the main
 * loop runs, serves the bundled pages through a custom URI scheme, and turns the JSON messages a
 * page posts into Invoke calls. Each call passes the permission check and then goes to a
 * registered plug-in, to a built-in plug-in, or to the app's command handler. Answers and events
 * travel back as scripts evaluated in the pages on the ui thread. The window list is shared under
 * windows_mutex_ and is copied out before anything iterates it.
 */
#include "shell/gtk/app.hpp"

#include "core/log.hpp"
#include "bundle/page_server.hpp"
#include "runtime/runtime.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk/builtins.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/updater.hpp"
#include "core/org_code.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tiffelo::shell::gtk {
namespace {

// Answers one page call by running the bridge's settle function in the
// document that made it; the first answer counts. Dropped unanswered, nothing
// is sent.
class PageResponder final : public Responder {
public:
    // Holds the window only weakly, so a call still running when its window is destroyed keeps
    // nothing alive; the document number and call id travel with the answer.
    PageResponder(std::weak_ptr<GtkShellWindow> window, std::uint64_t document, boost::json::value id)
        : window_(std::move(window)), document_(document), id_(std::move(id)) {}
    void resolve_json(std::string result_json) override { settle(true, result_json); }
    void reject(std::string error) override { settle(false, boost::json::serialize(boost::json::string(error))); }

private:
    void settle(bool ok, std::string_view value_json) {
        // exchange makes the first resolve or reject the only one that sends, even when callers
        // race on different threads; every later call returns here.
        if (answered_.exchange(true)) return;
        // The id is serialised back from the parsed value so the page can match the answer to its
        // call. The value is pasted in as JSON text, which is why reject first serialises its
        // message as a JSON string.
        std::string script = "window.__SHELL__ && window.__SHELL__.__native.settle(" + boost::json::serialize(id_) +
                             (ok ? ", true, " : ", false, ") + std::string(value_json) + ");";
        // Evaluation is posted to the ui thread. The window is locked there, not here, so an
        // answer that arrives after the window has gone is dropped.
        post([window = window_, document = document_, script = std::move(script)] {
            if (auto w = window.lock()) w->evaluate_in(document, script);
        });
    }

    std::weak_ptr<GtkShellWindow> window_;
    std::uint64_t document_;
    boost::json::value id_;
    std::atomic<bool> answered_{false};
};

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_below_home) {
    // An XDG variable counts only when it holds an absolute path. Otherwise the fallback below
    // HOME is used: HOME=/home/u with ".local/share" gives /home/u/.local/share. With neither, the
    // result is none.
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / fallback_below_home;
    return std::nullopt;
}

// The event name is serialised as a JSON string, while the payload is inserted as the JSON text it
// already is.
std::string event_script(std::string_view event, std::string_view payload_json) {
    return "window.__SHELL__ && window.__SHELL__.__native.dispatch(" +
           boost::json::serialize(boost::json::string(event)) + ", " + std::string(payload_json) + ");";
}

}  // namespace

GtkApp::GtkApp(bundle::AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, Handlers handlers,
               std::vector<std::string> args)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      handlers_(std::move(handlers)),
      args_(std::move(args)),
      info_{context_.config.product_name, context_.config.identifier, context_.package_info.version} {}

GtkApp::~GtkApp() {
    // runtime_ exists only if runtime() was called at some point, so it is shut down only in that
    // case.
    if (runtime_) runtime_->shutdown();
    if (web_context_) g_object_unref(web_context_);
}

Result<void> GtkApp::initialize_plugins() {
    for (const auto& plugin : plugins_) {
        const auto* config = context_.config.plugins.if_contains(plugin->name());
        if (auto r = plugin->initialize(*this, config); !r)
            return fail(Error{"plugin " + std::string(plugin->name()) + ": " + r.error().message});
    }
    return {};
}

void GtkApp::run() {
    // Window creation, the asset preparation and the setup hook run from the loop after gtk_main
    // has started, so the hook sees the created windows; a failing setup is fatal.
    post_later([this] {
        create_windows();
        if (context_.assets) context_.assets->prepare();
        if (handlers_.setup)
            if (auto r = handlers_.setup(*this); !r) fatal("Failed to setup app: " + r.error().message);
    });
    gtk_main();
    // This is GtkApp::exit, which flushes the logs and ends the process with _exit; abort only
    // keeps the [[noreturn]] promise for the compiler.
    exit(0);
    std::abort();  // exit() does not return
}

void GtkApp::create_windows() {
    // Each app gets its own WebKit storage, such as ~/.local/share/<identifier>/webview, with the
    // temporary directory used when no local data folder is known.
    auto data_dir = local_data_dir().value_or(std::filesystem::temp_directory_path()) / info_.identifier / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (data_dir / "data").c_str(), "base-cache-directory", (data_dir / "cache").c_str(),
        nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The app itself is the scheme handler's user data, and serve_request casts it back.
    webkit_web_context_register_uri_scheme(web_context_, std::string(scheme).c_str(), serve_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Marking the scheme secure and CORS-enabled lets pages of the fixed origin be treated as a
    // secure origin and take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());

    GtkShellWindow::Hooks hooks;
    hooks.on_event = [this](GtkShellWindow& w, WindowEvent& e) {
        if (handlers_.on_window_event) handlers_.on_window_event(w, e);
    };
    hooks.on_message = [this](GtkShellWindow& w, std::string message) { handle_message(w, message); };
    hooks.on_destroyed = [this](GtkShellWindow& w) {
        // keep is declared before the lock, so it is destroyed after the lock is released: the
        // window's last reference, and so its destructor, is dropped outside windows_mutex_.
        std::shared_ptr<GtkShellWindow> keep;  // released after the lock
        std::lock_guard lock(windows_mutex_);
        std::erase_if(windows_, [&](const auto& p) {
            if (p.get() != &w) return false;
            keep = p;
            return true;
        });
    };
    // The pages share one web process, whose one thread parses, lays out and
    // paints them in turn: the first window's page (the one shown at start)
    // loads alone, the others once it has loaded.
    hooks.on_first_load_ended = [this](GtkShellWindow&) {
        // windows() returns a copy, so load_page is called without holding windows_mutex_.
        for (const auto& w : windows()) w->load_page();
    };
    const Image* icon = default_window_icon();
    // The first created window passes nullptr, becomes the view the others share, and is the only
    // one loaded at once.
    WebKitWebView* first_view = nullptr;  // every later view shares its web process
    for (const auto& config : context_.config.windows) {
        if (!config.create) continue;
        auto window = GtkShellWindow::create(config, web_context_, first_view, context_.scripts, std::string(origin),
                                             icon, hooks);
        if (!first_view) {
            first_view = window->web_view();
            window->load_page();
        }
        // The lock covers only the push, not the window's creation.
        std::lock_guard lock(windows_mutex_);
        windows_.push_back(std::move(window));
    }
}

// ---------------------------------------------------------------- page server

void GtkApp::serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    // What follows the authority: "tiffelo://host/path?query" -> "/path?query".
    std::string target;
    if (const auto start = uri.find("://"); start != std::string::npos) {
        const auto path = uri.find_first_of("/?#", start + 3);
        if (path != std::string::npos) target = uri.substr(path);
    }
    // When the context has no assets, requests are served from a static empty table that lives for
    // the whole process.
    static const bundle::AssetTable empty({}, {}, {});
    const bundle::AssetProvider& assets = self->context_.assets ? *self->context_.assets : empty;
    auto answer = bundle::serve_page(assets, self->context_.config.security.csp, target);
    if (answer.status == 500) log::get(log::lib)->error("{}", answer.body);

    // The body is copied into the GBytes. The stream and the response each keep their own
    // reference, so the local references are dropped right after use.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (answer.content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    // Finishing with the response hands it to WebKit, which keeps it; the local reference is
    // released afterwards.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// ---------------------------------------------------------------- bridge

void GtkApp::handle_message(GtkShellWindow& caller, const std::string& message) {
    auto read = read_bridge_message(message);
    // Messages that are not bridge messages are ignored without any answer.
    if (!read) return;  // not a message of our bridge
    if (std::holds_alternative<PageReady>(*read)) return caller.page_ready();
    auto& bridge_call = std::get<BridgeCall>(*read);
    Invoke call;
    call.command = std::move(bridge_call.command);
    call.args = std::move(bridge_call.args);
    call.window_label = caller.label();
    // The responder is built before the args check, so even a call with malformed args is answered
    // through settle in the calling document.
    call.responder = std::make_shared<PageResponder>(caller.weak_from_this(), caller.document(), bridge_call.id);
    if (bridge_call.bad_args) {
        call.responder->reject("invalid args for command " + call.command + ": expected an object");
        return;
    }
    dispatch(caller, call);
}

// Only pages of the application origin reach this far.
void GtkApp::dispatch(GtkShellWindow& caller, Invoke& call) {
    // The caller's label fills both of the first two fields, as each window has exactly one page.
    const bundle::Caller who{caller.label(), caller.label(), true, ""};
    const auto access = bundle::check_command(context_.permissions, call.command, who);
    if (!access.allowed) {
        call.responder->reject(call.command + " not allowed on window \"" + caller.label() + "\"");
        return;
    }
    // Commands without a plug-in prefix go to the app's handler; a missing handler, or one that
    // returns false, leads to "not found".
    const auto split = bundle::split_plugin_command(call.command);
    if (!split) {
        if (!handlers_.on_command || !handlers_.on_command(*this, call))
            call.responder->reject("command " + call.command + " not found");
        return;
    }
    const std::string_view plugin_name = split->plugin;
    const std::string_view command = split->command;
    // Registered plug-ins are checked before the built-in names, so a registered plug-in with a
    // built-in name takes that name over.
    for (const auto& plugin : plugins_) {
        if (plugin->name() != plugin_name) continue;
        if (!plugin->handle(*this, command, call, access.plugin_scope))
            call.responder->reject("command " + call.command + " not found");
        return;
    }
    if (is_builtin_plugin(plugin_name)) {
        run_builtin(*this, caller, plugin_name, command, call);
        return;
    }
    call.responder->reject("plugin " + std::string(plugin_name) + " not found");
}

// ---------------------------------------------------------------- events

void GtkApp::send_event(std::optional<std::string> label, std::string script) {
    // Posted to the ui thread. A label filters the windows by exact match; no label sends the
    // event to every window.
    post([this, label = std::move(label), script = std::move(script)] {
        for (const auto& w : windows())
            if (!label || w->label() == *label) w->deliver_event(script);
    });
}

Result<void> GtkApp::emit_json(std::string_view event, std::string_view payload_json) {
    // Delivery is asynchronous, so success here only means the event was queued.
    send_event(std::nullopt, event_script(event, payload_json));
    return {};
}

Result<void> GtkApp::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    send_event(std::string(label), event_script(event, payload_json));
    return {};
}

// ---------------------------------------------------------------- windows

std::vector<std::shared_ptr<GtkShellWindow>> GtkApp::windows() {
    // A copy is returned, so callers can iterate or call into windows without holding the lock.
    std::lock_guard lock(windows_mutex_);
    return windows_;
}

std::shared_ptr<GtkShellWindow> GtkApp::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& w : windows_)
        if (w->label() == label) return w;
    return nullptr;
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) { return window(label); }

// ---------------------------------------------------------------- tray

Result<std::shared_ptr<Menu>> GtkApp::create_menu(std::vector<MenuEntry> entries) {
    return call([&]() -> Result<std::shared_ptr<Menu>> { return std::shared_ptr<Menu>(std::make_shared<GtkShellMenu>(entries)); });
}

Result<std::shared_ptr<TrayIcon>> GtkApp::create_tray_icon(TrayIconSpec spec) {
    return call([&]() -> Result<std::shared_ptr<TrayIcon>> {
        // The indicator reads the image from a file in a folder of this user only.
        std::filesystem::path dir;
        // The runtime directory is used only when it is absolute; otherwise <local
        // data>/<identifier>/tray is used, and with neither the call fails.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
            dir = std::filesystem::path(runtime) / info_.identifier;
        else if (auto local = local_data_dir())
            dir = *local / info_.identifier / "tray";
        else
            return fail(Error{"no folder for the tray icon image"});
        auto icon = GtkTrayIcon::create(*this, std::move(spec), dir);
        if (!icon) return fail(std::move(icon).error());
        // tray_icons_ keeps a reference, so the icon stays alive for as long as the app does, even
        // if the caller drops its pointer.
        tray_icons_.push_back(*icon);
        return std::shared_ptr<TrayIcon>(*icon);
    });
}

// ---------------------------------------------------------------- the rest

const Image* GtkApp::default_window_icon() const {
    return context_.default_window_icon ? &*context_.default_window_icon : nullptr;
}

std::optional<std::filesystem::path> GtkApp::roaming_data_dir() const { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> GtkApp::local_data_dir() const { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> GtkApp::desktop_dir() const {
    // The desktop folder GLib reports takes precedence; the fallback is HOME/Desktop.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (dir) return std::filesystem::path(dir);
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / "Desktop";
    return std::nullopt;
}

Autostart& GtkApp::autostart() {
    // The first plug-in that also implements Autostart answers; with none registered the process
    // ends through fatal.
    for (const auto& plugin : plugins_)
        if (auto* a = dynamic_cast<Autostart*>(plugin.get())) return *a;
    fatal("the autostart plugin is not registered");
}

Updater& GtkApp::updater() {
    for (const auto& plugin : plugins_)
        if (auto* u = dynamic_cast<Updater*>(plugin.get())) return *u;
    fatal("the updater plugin is not registered");
}

rt::Runtime& GtkApp::runtime() {
    // call_once creates the run-time on first use, from any thread, exactly once.
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<rt::Runtime>(); });
    return *runtime_;
}

bool GtkApp::on_ui_thread() const { return gtk::on_ui_thread(); }

namespace {
void flush_logs() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    // fflush(nullptr) flushes every C output stream; this is needed because _exit skips atexit
    // handlers and stream flushing.
    std::fflush(nullptr);
}
}  // namespace

void GtkApp::exit(int code) {
    flush_logs();
    // _exit runs no static destructors and no atexit handlers, which is why the logs are flushed
    // first.
    _exit(code);
}

void GtkApp::restart() {
    flush_logs();
    std::vector<char*> argv;
    // argv points into args_, which outlives execv, and ends with the null that execv requires.
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The path taken at start: after an update /proc/self/exe is the old program.
    const auto executable = running_executable_path();
    // A successful execv never returns, so reaching the next line means either execv failed or no
    // executable path was known.
    if (executable) execv(executable->c_str(), argv.data());
    log::get(log::lib)->error("restart failed: {}", std::strerror(errno));
    flush_logs();
    _exit(1);
}

}  // namespace tiffelo::shell::gtk
