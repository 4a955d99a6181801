/*
 * Builds and drives one shell window: a GTK toplevel holding a WebKit view whose pages come from
 * the application origin. create assembles a user content manager with the label and page scripts,
 * the view settings, the view and the window, and connects every signal handler with the raw
 * object pointer as its data. Window methods callable from any thread go through request, which
 * queues and returns, or query, which blocks in call, so GTK is touched only on the ui thread.
 * Signal handlers turn GTK and WebKit signals into the Hooks and refuse navigation away from the
 * origin. Each committed load renumbers document_ and resets page_local_ and page_ready_, which
 * gate evaluate, held event delivery and bridge messages.
 */
#include "shell/gtk/window.hpp"

#include "core/log.hpp"
#include "shell/gtk/builder.hpp"
#include "shell/gtk/shadow.hpp"
#include "shell/gtk/ui_thread.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <cmath>
#include <sstream>

namespace tiffelo::shell::gtk {
namespace {

// Composited by default: without compositing WebKit repaints only what changed
// over its previous frame, so on a transparent page an element that shrinks or
// goes away stays on screen. Without a GPU, though, every composited frame is
// drawn whole by software OpenGL, about a core for a page that never rests;
// painting only what changed costs a fraction of that. An opaque page cannot
// leave anything behind, and without a compositing manager its see-through
// corners are not seen through anyway, so there it paints without compositing.
bool paints_without_compositing(const bundle::WindowConfig& c) {
    // All three conditions must hold to paint without compositing; if any one fails, create keeps
    // the ALWAYS acceleration policy.
    return c.opaque_page && !gdk_screen_is_composited(gdk_screen_get_default()) && !has_render_node();
}

// GDK reports geometry and work area in logical pixels, so each coordinate and size is multiplied
// by the integer scale factor. For example, a 1920x1080 monitor at scale 2 becomes 3840x2160
// physical pixels, with scale 2.0 passed along.
Monitor to_monitor(GdkMonitor* m) {
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    const int s = gdk_monitor_get_scale_factor(m);
    auto pos = [s](int x, int y) { return PhysicalPosition{x * s, y * s}; };
    auto size = [s](int x, int y) { return PhysicalSize{std::uint32_t(x * s), std::uint32_t(y * s)}; };
    return Monitor{pos(g.x, g.y), size(g.width, g.height), pos(w.x, w.y), size(w.width, w.height), double(s)};
}

// g_bytes_new copies the pixels, and the pixbuf keeps its own reference to the bytes, so the unref
// below drops only the local one. The caller owns the returned pixbuf. The rowstride is width*4,
// so a 32-pixel-wide icon has 128 bytes per row.
GdkPixbuf* to_pixbuf(const Image& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                  int(image.height), int(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

// A script that defines the page's window label before every other script.
std::string label_script(const std::string& label) {
    // The label is serialized as a JSON string literal, so quotes or backslashes in it cannot end
    // the script early. The frozen, non-writable, non-configurable property cannot be replaced or
    // changed by later page scripts.
    return "Object.defineProperty(window, '__SHELL_WINDOW__', { value: Object.freeze({ label: " +
           boost::json::serialize(boost::json::string(label)) + " }), writable: false, configurable: false });";
}

// Injected into the pages of the application origin only.
void add_script(WebKitUserContentManager* content, const std::string& source, const std::string& origin) {
    // The allow-list pattern limits injection to URLs under the origin. Because scripts go into
    // the top frame only, at document start, they run before the page's own scripts.
    const std::string pattern = origin + "/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference to the script, so the local one is dropped.
    webkit_user_script_unref(script);
}

// Owns a GUri for one scope. uri stays null when the text does not parse as an absolute URI, so
// every user checks it first. Copying is deleted so the GUri is unreffed exactly once.
struct ParsedUri {
    GUri* uri = nullptr;
    explicit ParsedUri(std::string_view text) {
        uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr);
    }
    ~ParsedUri() {
        if (uri) g_uri_unref(uri);
    }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

// "scheme://host" of a URI for the log: no path, query or user part.
std::string origin_for_log(std::string_view text) {
    ParsedUri p(text);
    if (!p.uri) return "(no URI)";
    const char* host = g_uri_get_host(p.uri);
    return std::string(g_uri_get_scheme(p.uri)) + (host ? std::string("://") + host : std::string(":"));
}

// The corners of the panel that the pages draw in a frameless window.
constexpr double panel_radius = 22;

}  // namespace

bool at_origin(std::string_view uri, std::string_view origin) {
    ParsedUri a(uri), b(origin);
    if (!a.uri || !b.uri) return false;
    const char* host_a = g_uri_get_host(a.uri);
    const char* host_b = g_uri_get_host(b.uri);
    return g_uri_get_userinfo(a.uri) == nullptr && host_a && host_b &&
           g_ascii_strcasecmp(g_uri_get_scheme(a.uri), g_uri_get_scheme(b.uri)) == 0 &&
           g_ascii_strcasecmp(host_a, host_b) == 0 && g_uri_get_port(a.uri) == g_uri_get_port(b.uri);
}

bool allows_autoplay(const std::optional<std::string>& browser_args) {
    if (!browser_args) return false;
    // The arguments are split on whitespace, and only a whole word equal to the flag counts. A
    // missing argument string, or the flag embedded in a longer word, gives false.
    std::istringstream words(*browser_args);
    std::string word;
    while (words >> word)
        if (word == "--autoplay-policy=no-user-gesture-required") return true;
    return false;
}

// Private, so every instance is built by create and owned by a shared_ptr, which shared_from_this
// in request and query depends on.
GtkShellWindow::GtkShellWindow(bundle::WindowConfig config, std::string origin, Hooks hooks)
    : config_(std::move(config)), origin_(std::move(origin)), hooks_(std::move(hooks)) {}

// Handlers still pointing at this are disconnected before the object goes, and the content manager
// created in create is released. After on_destroy, window_ and view_ are null, so those steps are
// skipped. The toplevel is destroyed only on the ui thread; elsewhere only its handlers are
// disconnected.
GtkShellWindow::~GtkShellWindow() {
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (on_ui_thread()) gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

std::shared_ptr<GtkShellWindow> GtkShellWindow::create(const bundle::WindowConfig& config, WebKitWebContext* context,
                                                       WebKitWebView* related,
                                                       const bundle::PageScripts& scripts, const std::string& origin,
                                                       const Image* icon, Hooks hooks) {
    // Built with new because make_shared cannot reach the private constructor.
    std::shared_ptr<GtkShellWindow> self(new GtkShellWindow(config, origin, std::move(hooks)));
    const auto& c = self->config_;

    // Owned by this window and unreffed in the destructor. The label script is added first so the
    // property exists before any page script runs.
    self->content_ = webkit_user_content_manager_new();
    add_script(self->content_, label_script(c.label), origin);
    for (const auto& s : scripts.scripts) add_script(self->content_, s, origin);
    // The "::shell" detail matches the handler name registered next, so messages the page posts to
    // the "shell" handler arrive in on_script_message. Every handler gets a raw pointer, which the
    // destructor's disconnects keep from dangling.
    g_signal_connect(self->content_, "script-message-received::shell", G_CALLBACK(on_script_message), self.get());
    webkit_user_content_manager_register_script_message_handler(self->content_, "shell");

    WebKitSettings* settings = webkit_settings_new();
    // Without the flag, media needs a user gesture, and the website policy below lets media
    // autoplay only without sound.
    const bool autoplay = allows_autoplay(c.additional_browser_args);
    webkit_settings_set_media_playback_requires_user_gesture(settings, !autoplay);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // NEVER applies only in the opaque, non-composited, no-render-node case described above.
    webkit_settings_set_hardware_acceleration_policy(
        settings, paints_without_compositing(c)
                      ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
    // A related view takes its web context from the view it is related to.
    self->view_ = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                         "user-content-manager", self->content_, "settings", settings,
                                                         "website-policies", policies, nullptr)
                                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                         "user-content-manager", self->content_, "settings", settings,
                                                         "website-policies", policies, nullptr));
    // The view keeps its own references to settings and policies as construct properties, so the
    // local ones are dropped.
    g_object_unref(settings);
    g_object_unref(policies);
    // The page stays at the application origin: no navigation elsewhere, no
    // new windows, and nothing dropped onto the view.
    g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    // A "create" signal refused here means no second view is ever opened by the page.
    g_signal_connect(self->view_, "create", G_CALLBACK(on_create), self.get());
    // Drives first_load_ended and the per-document state: document_, page_local_ and page_ready_.
    g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), self.get());
    // If the web process dies before any load finishes, on_first_load_ended still runs once.
    g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
    // Removes the view as a drop target, so files or text dropped on it are not taken in.
    gtk_drag_dest_unset(GTK_WIDGET(self->view_));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    self->window_ = GTK_WINDOW(window);
    gtk_window_set_title(self->window_, c.title.c_str());
    // Sizes are rounded from the config, so 800.4 becomes 800. A resizable window gets only a
    // default size the user can change. A fixed one gets a size request on the view, so the window
    // wraps the view plus any shadow margins.
    const int width = int(std::lround(c.width)), height = int(std::lround(c.height));
    if (c.resizable) {
        gtk_window_set_default_size(self->window_, width, height);
    } else {
        gtk_widget_set_size_request(GTK_WIDGET(self->view_), width, height);
    }
    gtk_window_set_resizable(self->window_, c.resizable);
    gtk_window_set_decorated(self->window_, c.decorations);
    gtk_window_set_deletable(self->window_, c.closable);
    gtk_window_set_keep_above(self->window_, c.always_on_top);
    gtk_window_set_skip_taskbar_hint(self->window_, c.skip_taskbar);
    // The same flag also keeps the window out of the pager.
    gtk_window_set_skip_pager_hint(self->window_, c.skip_taskbar);
    gtk_window_set_focus_on_map(self->window_, c.focus);
    gtk_window_set_accept_focus(self->window_, c.focusable);
    // Centres the window only where it is first placed; set_position switches this off.
    if (c.center) gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
    if (icon) {
        GdkPixbuf* pixbuf = to_pixbuf(*icon);
        gtk_window_set_icon(self->window_, pixbuf);
        g_object_unref(pixbuf);
    }
    // Uses an RGBA visual when the screen offers one. App-paintable stops GTK from filling the
    // window with its theme background.
    if (c.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        // A frameless window's shadow needs a compositor to show through.
        if (c.shadow && !c.decorations && gdk_screen_is_composited(gtk_widget_get_screen(window))) {
            // The insets become margins around the view, so the toplevel grows by them and the
            // shadow is drawn in that band.
            self->shadow_ = drop_shadow_insets();
            gtk_widget_set_margin_start(GTK_WIDGET(self->view_), self->shadow_.left);
            gtk_widget_set_margin_end(GTK_WIDGET(self->view_), self->shadow_.right);
            gtk_widget_set_margin_top(GTK_WIDGET(self->view_), self->shadow_.top);
            gtk_widget_set_margin_bottom(GTK_WIDGET(self->view_), self->shadow_.bottom);
        }
        // shadow_ is zero unless it was set just above. The draw hook is needed only for a shadow
        // or a configured panel background.
        if (self->shadow_.left || self->shadow_.top || c.background)
            g_signal_connect_after(window, "draw", G_CALLBACK(on_draw_under), self.get());
        const GdkRGBA clear{0, 0, 0, 0};
        // A clear page background lets the panel and shadow drawn under the page show through its
        // transparent parts.
        webkit_web_view_set_background_color(self->view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
    gtk_widget_show(GTK_WIDGET(self->view_));
    // The view holds the window's keyboard focus, so the page follows the
    // window's focus (its focus and blur events) from the start.
    gtk_window_set_focus(self->window_, GTK_WIDGET(self->view_));

    // A handler returning TRUE from delete-event keeps the window, which on_delete uses for
    // prevented closes.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), self.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), self.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), self.get());
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), self.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
    // Realizing now makes on_realize set the window manager functions and the input shape before
    // the window is first mapped. The window stays hidden unless the config asks for it to be
    // visible.
    gtk_widget_realize(window);
    if (c.visible) gtk_widget_show(window);
    return self;
}

void GtkShellWindow::load_page() {
    // A view that has been given a page already keeps it.
    if (load_requested_ || destroyed() || webkit_web_view_get_uri(view_)) return;
    // Set before loading, so repeated calls are no-ops even while the first load is running.
    load_requested_ = true;
    const std::string uri = origin_ + "/" + config_.url;
    webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkShellWindow::first_load_ended() {
    // Both a finished load and web process termination call this, and later loads finish too. The
    // latch makes the hook run at most once per window.
    if (first_load_ended_) return;
    first_load_ended_ = true;
    guarded([&] {
        if (hooks_.on_first_load_ended) hooks_.on_first_load_ended(*this);
    });
}

// ---------------------------------------------------------------- threading

Result<void> GtkShellWindow::request(std::function<void(GtkShellWindow&)> fn) {
    // On the ui thread, fn runs now and a closed window is reported as an error. Elsewhere, fn is
    // queued with a shared_ptr that keeps the window alive until it runs, and success is returned
    // at once; a window closed meanwhile is skipped silently.
    if (on_ui_thread()) {
        if (destroyed()) return fail(Error{"the window " + label() + " is closed"});
        fn(*this);
        return {};
    }
    post_later([self = shared_from_this(), fn = std::move(fn)] {
        if (!self->destroyed()) fn(*self);
    });
    return {};
}

template <class T>
Result<T> GtkShellWindow::query(std::function<T(GtkShellWindow&)> fn) {
    // call runs the closure inline on the ui thread, or queues it and blocks the caller until the
    // ui thread returns its result. The destroyed check happens at run time and gives an error
    // result.
    auto self = shared_from_this();
    return call([self, fn = std::move(fn)]() -> Result<T> {
        if (self->destroyed()) return fail(Error{"the window " + self->label() + " is closed"});
        return fn(*self);
    });
}

Result<void> GtkShellWindow::show() {
    return request([](GtkShellWindow& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}
Result<void> GtkShellWindow::hide() {
    return request([](GtkShellWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window_)); });
}
Result<void> GtkShellWindow::unminimize() {
    return request([](GtkShellWindow& w) { gtk_window_deiconify(w.window_); });
}
Result<void> GtkShellWindow::set_focus() {
    return request([](GtkShellWindow& w) { gtk_window_present(w.window_); });
}
Result<void> GtkShellWindow::set_always_on_top(bool on_top) {
    return request([on_top](GtkShellWindow& w) { gtk_window_set_keep_above(w.window_, on_top); });
}
Result<void> GtkShellWindow::set_position(PhysicalPosition p) {
    return request([p](GtkShellWindow& w) {
        const double s = w.scale_factor();
        gtk_window_set_position(w.window_, GTK_WIN_POS_NONE);  // a placed window is no longer centred
        // Physical pixels are divided by the scale, then the shadow insets are subtracted so the
        // panel rather than the shadow band lands at p. For example, p=(200,100), s=2 and insets
        // left 20, top 16 give a move to (80,34).
        gtk_window_move(w.window_, int(std::lround(p.x / s)) - w.shadow_.left, int(std::lround(p.y / s)) - w.shadow_.top);
    });
}

Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() {
    return query<std::optional<Monitor>>([](GtkShellWindow& w) -> std::optional<Monitor> {
        GdkMonitor* m = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w.window_)));
        // GDK may have no primary monitor; that becomes an empty optional, not an error.
        if (!m) return std::nullopt;
        return to_monitor(m);
    });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
    return query<std::optional<Monitor>>([](GtkShellWindow& w) -> std::optional<Monitor> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window_));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
        // An unrealized window has no GdkWindow, so it has no monitor either.
        GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!m) return std::nullopt;
        return to_monitor(m);
    });
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
    return query<PhysicalSize>([](GtkShellWindow& w) {
        const double s = w.scale_factor();
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
        int width = 0, height = 0;
        // A mapped window's frame extents include window manager decorations. Unmapped, the client
        // size from gtk_window_get_size stands in. The shadow is removed and the result scaled: a
        // frame of 840x640 with 20-pixel insets on every side at s=2 gives 1600x1200.
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window_))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
        } else {
            gtk_window_get_size(w.window_, &width, &height);
        }
        width -= w.shadow_.left + w.shadow_.right;  // the shadow is no part of the window
        height -= w.shadow_.top + w.shadow_.bottom;
        return PhysicalSize{std::uint32_t(std::lround(width * s)), std::uint32_t(std::lround(height * s))};
    });
}

// ---------------------------------------------------------------- ui thread

double GtkShellWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

// The view's allocation is the page area only, without the shadow margins, converted from logical
// to physical pixels.
PhysicalSize GtkShellWindow::inner_size() const {
    const double s = scale_factor();
    const int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    const int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    return {std::uint32_t(std::lround(w * s)), std::uint32_t(std::lround(h * s))};
}

// The frame origin is moved in by the shadow insets so it names the panel's corner. An unmapped
// window falls back to its requested position.
PhysicalPosition GtkShellWindow::outer_position() const {
    const double s = scale_factor();
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
    } else {
        gtk_window_get_position(window_, &x, &y);
    }
    x += shadow_.left;
    y += shadow_.top;
    return {std::int32_t(std::lround(x * s)), std::int32_t(std::lround(y * s))};
}

PhysicalPosition GtkShellWindow::inner_position() const {
    const double s = scale_factor();
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        // The GdkWindow origin is the client area's top-left on screen. The view's allocation
        // offset already includes the shadow margins, so no insets are added on this path.
        gdk_window_get_origin(gdk, &x, &y);
        GtkAllocation view;
        gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
        x += view.x;
        y += view.y;
    } else {
        gtk_window_get_position(window_, &x, &y);  // where it will be shown
        x += shadow_.left;
        y += shadow_.top;
    }
    return {std::int32_t(std::lround(x * s)), std::int32_t(std::lround(y * s))};
}

// Listed in GDK's monitor index order.
std::vector<Monitor> GtkShellWindow::available_monitors() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    return out;
}

void GtkShellWindow::evaluate(const std::string& script) {
    // page_local also checks destroyed, so a closed window or a page of another origin gets
    // nothing. The script's result and errors are not collected.
    if (!page_local()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkShellWindow::evaluate_in(std::uint64_t document, const std::string& script) {
    // Each commit increments document_, so a script meant for a document that has since been
    // replaced is dropped.
    if (document == document_) evaluate(script);
}

void GtkShellWindow::deliver_event(std::string script) {
    // Before the page is ready, events are held in held_events_ and page_ready releases them in
    // the order they arrived.
    if (page_ready_) return evaluate(script);
    held_events_.hold(std::move(script));
}

void GtkShellWindow::page_ready() {
    // on_load_changed clears page_ready_ on every commit, so each new local document must report
    // ready again before events flow to it.
    if (page_ready_ || !page_local()) return;
    page_ready_ = true;
    for (const auto& script : held_events_.release()) evaluate(script);
}

void GtkShellWindow::minimize() {
    // Does nothing when the config does not allow minimizing.
    if (config_.minimizable) gtk_window_iconify(window_);
}

void GtkShellWindow::toggle_maximize() {
    // Requires both flags, matching the GDK_FUNC_MAXIMIZE rule in on_realize.
    if (!config_.maximizable || !config_.resizable) return;
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

void GtkShellWindow::start_dragging() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // Reads the pointer's screen position from the default seat to start a move with button 1.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

// gtk_window_close goes through delete-event like a window manager close, so on_delete runs and
// the hook can still prevent it.
void GtkShellWindow::close() { gtk_window_close(window_); }

void GtkShellWindow::dispatch(WindowEventKind kind) {
    // The event's close_prevented field is not read here; only on_delete acts on it.
    WindowEvent event{kind};
    if (hooks_.on_event) hooks_.on_event(*this, event);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    WindowEvent event{WindowEventKind::CloseRequested};
    guarded([&] {
        if (self->hooks_.on_event) self->hooks_.on_event(*self, event);
    });
    // TRUE stops GTK's default handler, so the window survives when the hook set close_prevented.
    return event.close_prevented ? TRUE : FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    const GdkRectangle now{e->x, e->y, e->width, e->height};
    // last_geometry_ starts all zero, so the first configure usually reports both Moved and
    // Resized. Any later event may report either one, or both.
    const GdkRectangle before = self->last_geometry_;
    self->last_geometry_ = now;
    guarded([&] {
        if (now.x != before.x || now.y != before.y) self->dispatch(WindowEventKind::Moved);
        if (now.width != before.width || now.height != before.height) self->dispatch(WindowEventKind::Resized);
    });
    // FALSE lets GTK's own configure handling continue.
    return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    guarded([&] { static_cast<GtkShellWindow*>(data)->dispatch(WindowEventKind::Focused); });
    return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    guarded([&] { static_cast<GtkShellWindow*>(data)->dispatch(WindowEventKind::Unfocused); });
    return FALSE;
}

gboolean GtkShellWindow::on_draw_under(GtkWidget* widget, cairo_t* cr, gpointer data) {
    // After the page has been drawn: the panel shows until the page covers
    // it, the shadow around it.
    const auto* self = static_cast<GtkShellWindow*>(data);
    // The widget is the toplevel, so these sizes include the shadow band around the view.
    const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    // Colour channels go from 0–255 to cairo's 0–1 range; 128 becomes about 0.502.
    if (const auto& b = self->config_.background)
        draw_panel_under(cr, width, height, self->shadow_, panel_radius, b->red / 255.0, b->green / 255.0,
                         b->blue / 255.0);
    if (self->shadow_.left || self->shadow_.top) draw_drop_shadow_under(cr, width, height, self->shadow_, panel_radius);
    return FALSE;
}

void GtkShellWindow::on_realize(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Runs only when create set shadow insets for a frameless, composited window.
    if (const auto& in = self->shadow_; in.left || in.top) {
        // Window managers place and snap the window by its panel; clicks on
        // the shadow go to what lies below.
        gdk_window_set_shadow_width(gtk_widget_get_window(widget), in.left, in.right, in.top, in.bottom);
        int width = 0, height = 0;
        gtk_widget_get_size_request(GTK_WIDGET(self->view_), &width, &height);
        const cairo_rectangle_int_t panel{in.left, in.top, width, height};
        cairo_region_t* region = cairo_region_create_rectangle(&panel);
        gtk_widget_input_shape_combine_region(widget, region);
        cairo_region_destroy(region);
    }
    const auto& c = self->config_;
    // Moving is always allowed. Maximizing also requires resizing, the same rule toggle_maximize
    // follows.
    int functions = GDK_FUNC_MOVE;
    if (c.resizable) functions |= GDK_FUNC_RESIZE;
    if (c.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (c.maximizable && c.resizable) functions |= GDK_FUNC_MAXIMIZE;
    if (c.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Clearing window_ marks the object as destroyed(). From then on, request and query skip or
    // refuse work, and the destructor leaves these widgets alone.
    g_signal_handlers_disconnect_by_data(self->window_, self);
    g_signal_handlers_disconnect_by_data(self->view_, self);
    self->window_ = nullptr;
    self->view_ = nullptr;
    guarded([&] {
        if (self->hooks_.on_destroyed) self->hooks_.on_destroyed(*self);
    });
}

void GtkShellWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Handlers on content_ stay connected after destroy, so this check drops late messages.
    if (self->destroyed()) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    // A page of another origin gets no answer: its messages go nowhere.
    if (!self->page_local()) return;
    guarded([&] {
        if (self->hooks_.on_message) self->hooks_.on_message(*self, std::move(message));
    });
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Any finished load, success or failure, ends the first load; only commits change the
    // per-document state.
    if (event == WEBKIT_LOAD_FINISHED) return self->first_load_ended();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document: it gets events once it reports ready, and answers only
    // to its own calls.
    const char* uri = webkit_web_view_get_uri(view);
    // For example, moving from document 3 to 4 makes evaluate_in calls aimed at document 3 drop
    // their scripts.
    ++self->document_;
    // A committed document with no URI, or with one outside the origin, is not local: it gets no
    // scripts, no events and no message handling.
    self->page_local_ = uri && at_origin(uri, self->origin_);
    self->page_ready_ = false;
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<GtkShellWindow*>(data)->first_load_ended();
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Each handled type is decided here and answered with TRUE; any other type returns FALSE and
    // gets WebKit's default decision.
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && at_origin(uri, self->origin_)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
            log::get(log::lib)->info("window {}: navigation to {} refused", self->label(),
                                     origin_for_log(uri ? uri : ""));
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Refused here and also in on_create, so a page cannot open a second window.
        webkit_policy_decision_ignore(decision);
        log::get(log::lib)->info("window {}: new window refused", self->label());
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the view cannot show is not downloaded either.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
    log::get(log::lib)->info("window {}: new window refused", static_cast<GtkShellWindow*>(data)->label());
    // Returning null tells WebKit that no view was created for the request.
    return nullptr;
}

}  // namespace tiffelo::shell::gtk
