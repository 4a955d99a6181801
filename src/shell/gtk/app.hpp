#pragma once
// The gtk shell's application: the windows of the configuration with their
// pages, the page server, the command bridge, events, tray, plug-ins, paths and
// the run-time.

#include "bundle/context.hpp"
#include "shell/gtk/plugin.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/window.hpp"
#include "shell/shell.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tiffelo::shell::gtk {

// The fixed origin of the embedded pages.
inline constexpr std::string_view scheme = "tiffelo";
inline constexpr std::string_view origin = "tiffelo://localhost";
// The version this shell reports for itself.
inline constexpr std::string_view shell_version = "0.1.0";

struct Handlers {
    SetupHook setup;
    WindowEventHandler on_window_event;
    CommandHandler on_command;
};

class GtkApp final : public App {
public:
    GtkApp(bundle::AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, Handlers handlers,
           std::vector<std::string> args);
    ~GtkApp() override;

    // Initialises the plug-ins in their order; the first failure ends it.
    Result<void> initialize_plugins();
    // Creates the windows (hidden), runs the setup hook once the loop runs,
    // then runs the GTK main loop until the process ends.
    [[noreturn]] void run();

    const AppInfo& info() const override { return info_; }
    std::shared_ptr<Window> get_window(std::string_view label) override;
    Result<void> emit_json(std::string_view event, std::string_view payload_json) override;
    Result<std::shared_ptr<Menu>> create_menu(std::vector<MenuEntry> entries) override;
    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override;
    const Image* default_window_icon() const override;
    std::optional<std::filesystem::path> roaming_data_dir() const override;
    std::optional<std::filesystem::path> local_data_dir() const override;
    std::optional<std::filesystem::path> desktop_dir() const override;
    Autostart& autostart() override;
    Updater& updater() override;
    rt::Runtime& runtime() override;
    bool on_ui_thread() const override;
    void exit(int code) override;
    void restart() override;

    const bundle::AppContext& context() const { return context_; }
    // The process's command line, the program path first.
    const std::vector<std::string>& args() const { return args_; }
    // Sends an event to the pages of one window.
    Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload_json);
    // Ui thread: every window, in creation order.
    std::vector<std::shared_ptr<GtkShellWindow>> windows();
    std::shared_ptr<GtkShellWindow> window(std::string_view label);
    // A new listener id for "plugin:event|listen".
    std::uint64_t next_listener_id() { return ++listener_ids_; }

private:
    void create_windows();
    void handle_message(GtkShellWindow& caller, const std::string& message);
    void dispatch(GtkShellWindow& caller, Invoke& call);
    void send_event(std::optional<std::string> label, std::string script);
    static void serve_request(WebKitURISchemeRequest* request, gpointer self);

    bundle::AppContext context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    Handlers handlers_;
    std::vector<std::string> args_;
    AppInfo info_;
    WebKitWebContext* web_context_ = nullptr;

    std::mutex windows_mutex_;
    std::vector<std::shared_ptr<GtkShellWindow>> windows_;
    std::vector<std::shared_ptr<GtkTrayIcon>> tray_icons_;

    std::once_flag runtime_once_;
    std::unique_ptr<rt::Runtime> runtime_;
    std::atomic<std::uint64_t> listener_ids_{0};
};

}  // namespace tiffelo::shell::gtk
