#pragma once
// One window of the configuration: a GTK window holding a WebKit view that
// shows its page from the application origin.

#include "bundle/context.hpp"
#include "shell/gtk/shadow.hpp"
#include "shell/held_events.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tiffelo::shell::gtk {

// Whether the configured browser arguments let media play without a gesture.
bool allows_autoplay(const std::optional<std::string>& browser_args);

// Whether `uri` lies at `origin` ("scheme://host" or "scheme://host:port"):
// same scheme, host and port, and no user part.
bool at_origin(std::string_view uri, std::string_view origin);

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    struct Hooks {
        std::function<void(GtkShellWindow&, WindowEvent&)> on_event;
        // A bridge message (JSON text) from a page at the application origin;
        // messages of other pages never arrive here.
        std::function<void(GtkShellWindow&, std::string message)> on_message;
        std::function<void(GtkShellWindow&)> on_destroyed;
        // The page's first load has ended, loaded or failed, or its web
        // process has gone before that.
        std::function<void(GtkShellWindow&)> on_first_load_ended;
    };

    // On the ui thread. The window is created hidden; its page loads once
    // load_page is called. With a related view its page runs in that view's
    // web process.
    static std::shared_ptr<GtkShellWindow> create(const bundle::WindowConfig& config, WebKitWebContext* context,
                                                  WebKitWebView* related,
                                                  const bundle::PageScripts& scripts, const std::string& origin,
                                                  const Image* icon, Hooks hooks);
    ~GtkShellWindow() override;

    const std::string& label() const override { return config_.label; }

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> set_always_on_top(bool on_top) override;
    Result<void> set_position(PhysicalPosition position) override;

    Result<std::optional<Monitor>> primary_monitor() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<PhysicalSize> outer_size() override;

    // The rest runs on the ui thread only.
    // Starts loading the window's page, unless the view has been given one.
    void load_page();
    const bundle::WindowConfig& config() const { return config_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    bool destroyed() const { return window_ == nullptr; }
    // Runs a script in the page when it is a page of the application origin.
    void evaluate(const std::string& script);
    // Identifies the document shown now; a new one is committed with every load.
    std::uint64_t document() const { return document_; }
    // Runs a script in the page when `document` is still shown.
    void evaluate_in(std::uint64_t document, const std::string& script);
    // An event script: delivered at once when the page has loaded and
    // registered its listeners, else held and delivered in order then.
    void deliver_event(std::string script);
    // The page reports that it has loaded and registered its listeners.
    void page_ready();
    void minimize();
    void toggle_maximize();
    // Moves the window with the pointer while the left button is held.
    void start_dragging();
    void close();
    double scale_factor() const;
    PhysicalSize inner_size() const;
    PhysicalPosition outer_position() const;
    // The top-left corner of the page on the screen.
    PhysicalPosition inner_position() const;
    std::vector<Monitor> available_monitors() const;

private:
    GtkShellWindow(bundle::WindowConfig config, std::string origin, Hooks hooks);
    Result<void> request(std::function<void(GtkShellWindow&)> fn);
    template <class T>
    Result<T> query(std::function<T(GtkShellWindow&)> fn);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static gboolean on_draw_under(GtkWidget*, cairo_t*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    void first_load_ended();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    void dispatch(WindowEventKind kind);
    bool page_local() const { return !destroyed() && page_local_; }

    bundle::WindowConfig config_;
    std::string origin_;
    Hooks hooks_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GdkRectangle last_geometry_{};
    ShadowInsets shadow_;  // zero unless the window draws its own shadow
    // Of the committed document: its number, whether it is at the origin,
    // whether it is ready for events, and the events held until then.
    std::uint64_t document_ = 0;
    bool page_local_ = false;
    bool page_ready_ = false;
    HeldEvents held_events_{256};
    bool load_requested_ = false;
    bool first_load_ended_ = false;
};

}  // namespace tiffelo::shell::gtk
