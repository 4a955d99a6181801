#pragma once
// The headless shell: windows, pages, events, tray and plugins as in-memory
// models for tests. Every call the program makes is recorded in order, and a
// test can fire page commands, tray clicks and window events.
//
// Threads: the app owns a "ui thread" that runs posted work in order, like the
// desktop's main loop. Window requests from another thread are recorded at
// once and applied there without waiting; window queries and tray check marks
// from another thread wait for it. Commands, tray and window events run there.

#include "runtime/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tiffelo::shell::headless {

class HeadlessApp;

// ---------------------------------------------------------------- records

// One call the program made, in the order of the app's journal. Calls failed
// on demand are left out (windows keep them in calls()).
struct JournalEntry {
    std::uint64_t seq = 0;
    std::string text;  // "window cup show", "event tiffel://status {...}", "tray check mute true", ...
    bool on_ui_thread = false;
};

// An event the pages received (not one failed on demand).
struct EmittedEvent {
    std::string name;
    std::string payload;  // the payload's JSON text
    bool on_ui_thread = false;
};

enum class WindowCall {
    Show,
    Hide,
    Unminimize,
    SetFocus,
    SetAlwaysOnTop,
    SetPosition,
    PrimaryMonitor,
    CurrentMonitor,
    OuterSize,
};
std::string_view window_call_name(WindowCall call);

struct WindowCallRecord {
    WindowCall call;
    std::optional<bool> on_top;                // SetAlwaysOnTop
    std::optional<PhysicalPosition> position;  // SetPosition
    bool on_ui_thread = false;
};

// ---------------------------------------------------------------- windows

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessApp& app, std::string label, PhysicalSize outer_size);

    const std::string& label() const override { return label_; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> set_always_on_top(bool on_top) override;
    Result<void> set_position(PhysicalPosition position) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<PhysicalSize> outer_size() override;

    // Test side. The model reflects requests once the ui thread has applied them
    // (HeadlessApp::flush_ui()).
    std::vector<WindowCallRecord> calls() const;
    bool visible() const;
    bool minimized() const;
    bool focused() const;
    bool always_on_top() const;
    PhysicalPosition position() const;
    void set_minimized(bool minimized);
    void set_outer_size(PhysicalSize size);
    void set_current_monitor(std::optional<Monitor> monitor);
    // Requests (or queries) fail with an error until switched off again.
    void fail_requests(bool fail);
    void fail_queries(bool fail);

private:
    Result<void> request(WindowCall call, std::function<void()> apply, std::optional<bool> on_top = {},
                         std::optional<PhysicalPosition> position = {});
    template <class T>
    Result<T> query(WindowCall call, std::function<T()> answer);

    HeadlessApp& app_;
    const std::string label_;
    mutable std::mutex mutex_;
    std::vector<WindowCallRecord> calls_;
    bool visible_ = false;
    bool minimized_ = false;
    bool focused_ = false;
    bool on_top_ = false;
    PhysicalPosition position_;
    PhysicalSize outer_size_;
    std::optional<Monitor> current_monitor_;
    bool fail_requests_ = false;
    bool fail_queries_ = false;
};

// ---------------------------------------------------------------- tray

class HeadlessCheckItem final : public CheckItem {
public:
    HeadlessCheckItem(HeadlessApp& app, std::string id, bool checked);
    const std::string& id() const override { return id_; }
    Result<void> set_checked(bool checked) override;
    Result<bool> is_checked() override;
    // The mark as the ui thread has it.
    bool checked() const;

private:
    HeadlessApp& app_;
    const std::string id_;
    mutable std::mutex mutex_;
    bool checked_;
};

class HeadlessMenu final : public Menu {
public:
    HeadlessMenu(HeadlessApp& app, std::vector<MenuEntry> entries);
    std::shared_ptr<CheckItem> check_item(std::string_view id) override;
    const std::vector<MenuEntry>& entries() const { return entries_; }

private:
    std::vector<MenuEntry> entries_;
    std::map<std::string, std::shared_ptr<HeadlessCheckItem>, std::less<>> checks_;
};

class HeadlessTrayIcon final : public TrayIcon {
public:
    HeadlessTrayIcon(HeadlessApp& app, TrayIconSpec spec) : app_(app), spec_(std::move(spec)) {}
    const std::string& id() const override { return spec_.id; }
    App& app() override;
    const TrayIconSpec& spec() const { return spec_; }

private:
    HeadlessApp& app_;
    TrayIconSpec spec_;
};

// ---------------------------------------------------------------- plugins

class HeadlessAutostart final : public Autostart {
public:
    explicit HeadlessAutostart(HeadlessApp& app) : app_(app) {}
    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

    // Test side.
    void set_enabled(bool enabled);
    bool enabled() const;
    // Every operation fails with this text until set to none.
    void fail_with(std::optional<std::string> text);

private:
    Result<void> change(bool enabled);
    HeadlessApp& app_;
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::optional<std::string> failure_;
};

// The updater: the builder checks as the desktop's does (https endpoints, a
// public key that reads); the clients it builds answer what the test scripted
// and note each call in the journal ("updater check <endpoint>", "updater
// download <version>", "updater install <n> bytes").
class HeadlessUpdater final : public Updater {
public:
    explicit HeadlessUpdater(HeadlessApp& app);
    UpdaterBuilder builder() override;

    // Test side. Unscripted: no update, and download and install fail.
    void set_settings(UpdaterSettings settings);
    void script_check(Result<std::optional<UpdateOffer>> answer);
    void script_download(Result<Bytes> answer);
    void script_install(Result<void> answer);
    // The endpoints of every client built so far, in order.
    std::vector<std::vector<std::string>> built() const;
    // Clients from this factory (the desktop's, say) instead of scripted ones.
    void use_client_factory(UpdateClientFactory factory);

private:
    class Client;
    HeadlessApp& app_;
    mutable std::mutex mutex_;
    UpdaterSettings settings_;
    Result<std::optional<UpdateOffer>> check_ = std::optional<UpdateOffer>{};
    Result<Bytes> download_ = fail(Error{"no download scripted"});
    Result<void> install_ = fail(Error{"no install scripted"});
    std::vector<std::vector<std::string>> built_;
    UpdateClientFactory factory_;
};

// ---------------------------------------------------------------- commands

struct Answer {
    std::optional<boost::json::value> value;  // resolved
    std::optional<std::string> text;          // resolved: the JSON text as given
    std::optional<std::string> error;         // rejected
    bool on_ui_thread = false;
};

class RecordingResponder final : public Responder {
public:
    explicit RecordingResponder(HeadlessApp& app) : app_(app) {}
    void resolve_json(std::string result_json) override;
    void reject(std::string error) override;

    // The first answer, waiting for it up to `timeout` (real time).
    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    std::optional<Answer> answer() const;
    std::size_t answer_count() const;

private:
    void record(Answer answer);
    HeadlessApp& app_;
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_;
    std::vector<Answer> answers_;
};

// ---------------------------------------------------------------- the app

struct HeadlessOptions {
    std::optional<std::filesystem::path> roaming_data_dir;
    std::optional<std::filesystem::path> local_data_dir;
    std::optional<std::filesystem::path> desktop_dir;
    rt::RuntimeOptions runtime;

    // The three folders under `root`: roaming/, local/ and Desktop/.
    static HeadlessOptions in(const std::filesystem::path& root);
};

class HeadlessApp final : public App {
public:
    explicit HeadlessApp(HeadlessOptions options = {});
    ~HeadlessApp() override;

    // ---- App
    const AppInfo& info() const override { return info_; }
    std::shared_ptr<Window> get_window(std::string_view label) override;
    Result<void> emit_json(std::string_view event, std::string_view payload_json) override;
    Result<std::shared_ptr<Menu>> create_menu(std::vector<MenuEntry> entries) override;
    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override;
    const Image* default_window_icon() const override;
    std::optional<std::filesystem::path> roaming_data_dir() const override { return options_.roaming_data_dir; }
    std::optional<std::filesystem::path> local_data_dir() const override { return options_.local_data_dir; }
    std::optional<std::filesystem::path> desktop_dir() const override { return options_.desktop_dir; }
    Autostart& autostart() override { return autostart_; }
    Updater& updater() override { return updater_; }
    rt::Runtime& runtime() override { return *runtime_; }
    bool on_ui_thread() const override;
    void exit(int code) override;
    void restart() override;

    // ---- the ui thread
    void post_ui(std::function<void()> work);
    // Runs `work` on the ui thread and waits for it (at once when already
    // there); its exception is rethrown here.
    template <class F>
    auto run_on_ui(F&& work) -> decltype(work());
    // Waits until everything posted so far has run.
    void flush_ui();

    // ---- windows: "main" and "cup" exist from the start
    std::shared_ptr<HeadlessWindow> window(std::string_view label);
    void remove_window(std::string_view label);
    void set_primary_monitor(std::optional<Monitor> monitor);
    std::optional<Monitor> primary_monitor_model() const;

    // ---- events
    std::vector<EmittedEvent> events() const;
    std::vector<EmittedEvent> events_named(std::string_view name) const;
    void fail_events(bool fail);

    // ---- everything, in order
    std::vector<JournalEntry> journal() const;
    std::vector<std::string> journal_texts() const;
    void clear_journal();
    void note(std::string text);  // adds an entry (used by the models)

    // ---- tray
    std::shared_ptr<HeadlessTrayIcon> tray_icon() const;
    std::shared_ptr<HeadlessMenu> last_menu() const;
    // Run the tray icon's handlers on the ui thread and wait for them.
    void fire_menu_event(const std::string& menu_id);
    void fire_icon_event(const TrayIconEvent& event);

    // ---- plugins
    HeadlessAutostart& autostart_model() { return autostart_; }
    HeadlessUpdater& updater_model() { return updater_; }
    void set_default_window_icon(std::optional<Image> icon);

    // ---- handlers the program installs, and firing them
    void set_command_handler(CommandHandler handler);
    void set_window_event_handler(WindowEventHandler handler);
    // Runs the setup hook on the ui thread.
    Result<void> run_setup(const SetupHook& hook);
    // A page call from the window `window_label`, handled on the ui thread;
    // unknown commands are rejected with "command NAME not found".
    std::shared_ptr<RecordingResponder> invoke(std::string command, boost::json::object args = {},
                                               std::string window_label = "main");
    // A window event, handled on the ui thread; the event as the handler left it.
    WindowEvent fire_window_event(std::string_view label, WindowEventKind kind);

    // ---- exit and restart
    std::optional<int> exit_code() const;
    bool restart_requested() const;

private:
    void ui_loop();

    HeadlessOptions options_;
    AppInfo info_;
    HeadlessAutostart autostart_;
    HeadlessUpdater updater_;

    mutable std::mutex ui_mutex_;
    std::condition_variable ui_wake_;
    std::deque<std::function<void()>> ui_queue_;
    bool ui_stop_ = false;
    std::thread ui_thread_;

    mutable std::mutex mutex_;
    std::uint64_t next_seq_ = 1;
    std::vector<JournalEntry> journal_;
    std::vector<EmittedEvent> events_;
    bool fail_events_ = false;
    std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
    std::optional<Monitor> primary_monitor_;
    std::shared_ptr<HeadlessTrayIcon> tray_icon_;
    std::shared_ptr<HeadlessMenu> last_menu_;
    std::optional<Image> icon_;
    CommandHandler command_handler_;
    WindowEventHandler window_event_handler_;
    std::optional<int> exit_code_;
    bool restart_requested_ = false;

    std::unique_ptr<rt::Runtime> runtime_;
};

template <class F>
auto HeadlessApp::run_on_ui(F&& work) -> decltype(work()) {
    using R = decltype(work());
    if (on_ui_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto done = task->get_future();
    post_ui([task] { (*task)(); });
    return done.get();
}

}  // namespace tiffelo::shell::headless
