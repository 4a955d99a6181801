/*
 * In-memory models of the desktop shell for tests: windows, tray check items and menus, autostart,
 * updater clients, command responders, and the app that owns them. Each model writes a line to the
 * app's journal through note(), which stamps it with a rising sequence number under the app mutex,
 * so the journal keeps one order across all models. A single ui thread takes posted work from a
 * FIFO queue. Window requests from other threads are queued without waiting, while queries, check
 * marks, commands and tray and window events go through run_on_ui and block until done. Each model
 * guards its own state with its own mutex.
 */
#include "shell/headless/headless_app.hpp"

#include "core/app_identity.hpp"
#include "core/log.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tiffelo::shell::headless {

namespace {

// Fixed error texts returned while a test has switched failure on with fail_requests, fail_queries
// or fail_events.
const Error window_failure{"window request failed"};
const Error query_failure{"window query failed"};
const Error event_failure{"emit failed"};

// Formats a position for journal text, e.g. {10, -5} gives "10,-5".
std::string position_text(PhysicalPosition p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// The primary monitor until a test calls set_primary_monitor; fields other than the two sizes keep
// their defaults.
Monitor default_monitor() {
    Monitor m;
    m.size = {1920, 1080};
    m.work_size = {1920, 1040};
    return m;
}

}  // namespace

// These names appear in journal lines such as "window cup show"; "?" is reached only for a value
// outside the enumerators.
std::string_view window_call_name(WindowCall call) {
    switch (call) {
        case WindowCall::Show: return "show";
        case WindowCall::Hide: return "hide";
        case WindowCall::Unminimize: return "unminimize";
        case WindowCall::SetFocus: return "set_focus";
        case WindowCall::SetAlwaysOnTop: return "set_always_on_top";
        case WindowCall::SetPosition: return "set_position";
        case WindowCall::PrimaryMonitor: return "primary_monitor";
        case WindowCall::CurrentMonitor: return "current_monitor";
        case WindowCall::OuterSize: return "outer_size";
    }
    return "?";
}

// ---------------------------------------------------------------- HeadlessWindow

HeadlessWindow::HeadlessWindow(HeadlessApp& app, std::string label, PhysicalSize outer_size)
    : app_(app), label_(std::move(label)), outer_size_(outer_size) {}

// The call is recorded in calls_ before the failure check, so failed requests show up in calls()
// but not in the journal. apply then runs under the window mutex, inline when already on the ui
// thread and posted otherwise. For example, set_position({10, 20}) from a worker journals "window
// main set_position 10,20" at once, but position() changes only after the ui thread runs the
// posted work.
Result<void> HeadlessWindow::request(WindowCall call, std::function<void()> apply, std::optional<bool> on_top,
                                     std::optional<PhysicalPosition> position) {
    // The thread is read once, so the record and the inline-or-post choice agree.
    const bool ui = app_.on_ui_thread();
    std::string text = "window " + label_ + " " + std::string(window_call_name(call));
    if (on_top) text += *on_top ? " true" : " false";
    if (position) text += " " + position_text(*position);
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({call, on_top, position, ui});
        // Returning here skips note(), which is why the journal leaves out failed calls.
        if (fail_requests_) return fail(window_failure);
    }
    app_.note(std::move(text));
    // apply is wrapped in the window mutex, so the test-side getters never read a half-applied
    // change.
    auto guarded = [this, apply = std::move(apply)] {
        std::lock_guard lock(mutex_);
        apply();
    };
    // Inline on the ui thread, so the model has already changed when the call returns; from other
    // threads the caller does not wait.
    if (ui)
        guarded();
    else
        app_.post_ui(std::move(guarded));
    return {};
}

// Records the query the same way as a request, then runs answer on the ui thread and waits for it.
// The queue is FIFO, so the answer sees every request this thread posted earlier.
template <class T>
Result<T> HeadlessWindow::query(WindowCall call, std::function<T()> answer) {
    const bool ui = app_.on_ui_thread();
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({call, {}, {}, ui});
        if (fail_queries_) return fail(query_failure);
    }
    app_.note("window " + label_ + " " + std::string(window_call_name(call)));
    // Capturing by reference is sound only because run_on_ui waits for the lambda to finish.
    return app_.run_on_ui([&] {
        std::lock_guard lock(mutex_);
        return answer();
    });
}

Result<void> HeadlessWindow::show() {
    return request(WindowCall::Show, [this] { visible_ = true; });
}
Result<void> HeadlessWindow::hide() {
    // Hiding also drops focus; show does not give it back.
    return request(WindowCall::Hide, [this] {
        visible_ = false;
        focused_ = false;
    });
}
Result<void> HeadlessWindow::unminimize() {
    return request(WindowCall::Unminimize, [this] { minimized_ = false; });
}
Result<void> HeadlessWindow::set_focus() {
    return request(WindowCall::SetFocus, [this] { focused_ = true; });
}
Result<void> HeadlessWindow::set_always_on_top(bool on_top) {
    // on_top is passed on so the record and the journal text carry " true" or " false".
    return request(WindowCall::SetAlwaysOnTop, [this, on_top] { on_top_ = on_top; }, on_top);
}
Result<void> HeadlessWindow::set_position(PhysicalPosition position) {
    return request(WindowCall::SetPosition, [this, position] { position_ = position; }, std::nullopt, position);
}

Result<std::optional<Monitor>> HeadlessWindow::primary_monitor() {
    // Reads the app-wide monitor model on the ui thread while holding the window mutex, so the
    // lock order here is window mutex first, then app mutex.
    return query<std::optional<Monitor>>(WindowCall::PrimaryMonitor, [this] { return app_.primary_monitor_model(); });
}
Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
    // Empty until the test calls set_current_monitor, in which case the query succeeds with no
    // monitor.
    return query<std::optional<Monitor>>(WindowCall::CurrentMonitor, [this] { return current_monitor_; });
}
Result<PhysicalSize> HeadlessWindow::outer_size() {
    return query<PhysicalSize>(WindowCall::OuterSize, [this] { return outer_size_; });
}

// Returns a copy, including calls that failed on demand.
std::vector<WindowCallRecord> HeadlessWindow::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}
bool HeadlessWindow::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}
bool HeadlessWindow::minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}
bool HeadlessWindow::focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
}
bool HeadlessWindow::always_on_top() const {
    std::lock_guard lock(mutex_);
    return on_top_;
}
PhysicalPosition HeadlessWindow::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}
// The test-side setters change the model directly, without the ui thread, the journal or calls_.
void HeadlessWindow::set_minimized(bool minimized) {
    std::lock_guard lock(mutex_);
    minimized_ = minimized;
}
void HeadlessWindow::set_outer_size(PhysicalSize size) {
    std::lock_guard lock(mutex_);
    outer_size_ = size;
}
void HeadlessWindow::set_current_monitor(std::optional<Monitor> monitor) {
    std::lock_guard lock(mutex_);
    current_monitor_ = std::move(monitor);
}
// While set, every request or query fails after being recorded in calls_.
void HeadlessWindow::fail_requests(bool f) {
    std::lock_guard lock(mutex_);
    fail_requests_ = f;
}
void HeadlessWindow::fail_queries(bool f) {
    std::lock_guard lock(mutex_);
    fail_queries_ = f;
}

// ---------------------------------------------------------------- tray

HeadlessCheckItem::HeadlessCheckItem(HeadlessApp& app, std::string id, bool checked)
    : app_(app), id_(std::move(id)), checked_(checked) {}

// Notes the change, then waits for the ui thread to apply it, so checked() reflects it on return;
// it never fails.
Result<void> HeadlessCheckItem::set_checked(bool checked) {
    app_.note("tray check " + id_ + (checked ? " true" : " false"));
    app_.run_on_ui([&] {
        std::lock_guard lock(mutex_);
        checked_ = checked;
    });
    return {};
}

// Reads on the ui thread, so the result comes after any work posted earlier.
Result<bool> HeadlessCheckItem::is_checked() {
    return app_.run_on_ui([&] { return checked(); });
}

bool HeadlessCheckItem::checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
}

// Builds one check item for each CheckMenuItem entry and ignores other entries. When two entries
// share an id, emplace keeps the first one. The app is passed to the items and not kept by the
// menu.
HeadlessMenu::HeadlessMenu(HeadlessApp& app, std::vector<MenuEntry> entries) : entries_(std::move(entries)) {
    for (const auto& entry : entries_)
        if (const auto* check = std::get_if<CheckMenuItem>(&entry))
            checks_.emplace(check->id, std::make_shared<HeadlessCheckItem>(app, check->id, check->checked));
}

// Null for an unknown id or for an entry that is not a check item.
std::shared_ptr<CheckItem> HeadlessMenu::check_item(std::string_view id) {
    auto it = checks_.find(id);
    return it == checks_.end() ? nullptr : it->second;
}

App& HeadlessTrayIcon::app() { return app_; }

// ---------------------------------------------------------------- autostart

Result<void> HeadlessAutostart::change(bool enabled) {
    // The note comes before the failure check, so failing enable and disable calls still appear in
    // the journal, unlike failed window calls.
    app_.note(enabled ? "autostart enable" : "autostart disable");
    std::lock_guard lock(mutex_);
    // On failure enabled_ stays as it was; the stored text is copied into a fresh Error on each
    // call.
    if (failure_) return fail(Error{*failure_});
    enabled_ = enabled;
    return {};
}
Result<void> HeadlessAutostart::enable() { return change(true); }
Result<void> HeadlessAutostart::disable() { return change(false); }
// Not journaled; fails like change() while failure_ is set.
Result<bool> HeadlessAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(Error{*failure_});
    return enabled_;
}
// Test-side; ignores failure_ and writes nothing to the journal.
void HeadlessAutostart::set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}
bool HeadlessAutostart::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}
void HeadlessAutostart::fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

// ---------------------------------------------------------------- updater

class HeadlessUpdater::Client final : public UpdateClient {
public:
    // Keeps a reference to its owner and a copy of the endpoints it was built with.
    Client(HeadlessUpdater& owner, std::vector<std::string> endpoints)
        : owner_(owner), endpoints_(std::move(endpoints)) {}

    // The journal line lists the endpoints in order, e.g. {"a", "b"} gives "updater check a b",
    // and an empty list gives just "updater check". Each call returns a copy of the scripted
    // answer, so repeated checks give the same result.
    Result<std::optional<UpdateOffer>> check() override {
        std::string text = "updater check";
        for (const auto& e : endpoints_) text += " " + e;
        owner_.app_.note(std::move(text));
        std::lock_guard lock(owner_.mutex_);
        return owner_.check_;
    }
    Result<Bytes> download(const UpdateOffer& offer) override {
        owner_.app_.note("updater download " + offer.version.to_string());
        std::lock_guard lock(owner_.mutex_);
        return owner_.download_;
    }
    Result<void> install(const Bytes& installer) override {
        // Logs the installer's length, e.g. a 3-byte installer gives "updater install 3 bytes".
        owner_.app_.note("updater install " + std::to_string(installer.size()) + " bytes");
        std::lock_guard lock(owner_.mutex_);
        return owner_.install_;
    }

private:
    HeadlessUpdater& owner_;
    std::vector<std::string> endpoints_;
};

HeadlessUpdater::HeadlessUpdater(HeadlessApp& app) : app_(app) {}

// A factory set by use_client_factory takes priority; otherwise the builder gets a lambda that
// records the endpoints and makes a scripted Client. Clients from a custom factory are not added
// to built_.
UpdaterBuilder HeadlessUpdater::builder() {
    std::lock_guard lock(mutex_);
    if (factory_) return UpdaterBuilder(settings_, factory_);
    return UpdaterBuilder(settings_, [this](const UpdaterSettings& settings) -> Result<std::unique_ptr<UpdateClient>> {
        {
            // The lambda takes the mutex on its own because it runs later, when the builder
            // builds, after this function's lock has been released.
            std::lock_guard lock(mutex_);
            built_.push_back(settings.endpoints);
        }
        // Converted to the base pointer type so that Result can be built from it.
        return std::unique_ptr<UpdateClient>(std::make_unique<Client>(*this, settings.endpoints));
    });
}
void HeadlessUpdater::set_settings(UpdaterSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}
void HeadlessUpdater::script_check(Result<std::optional<UpdateOffer>> answer) {
    std::lock_guard lock(mutex_);
    check_ = std::move(answer);
}
void HeadlessUpdater::script_download(Result<Bytes> answer) {
    std::lock_guard lock(mutex_);
    download_ = std::move(answer);
}
void HeadlessUpdater::script_install(Result<void> answer) {
    std::lock_guard lock(mutex_);
    install_ = std::move(answer);
}
void HeadlessUpdater::use_client_factory(UpdateClientFactory factory) {
    std::lock_guard lock(mutex_);
    factory_ = std::move(factory);
}
std::vector<std::vector<std::string>> HeadlessUpdater::built() const {
    std::lock_guard lock(mutex_);
    return built_;
}

// ---------------------------------------------------------------- responder

void RecordingResponder::record(Answer answer) {
    // The thread is stamped before locking; notify_all wakes every waiter, since more than one
    // thread may wait on the first answer.
    answer.on_ui_thread = app_.on_ui_thread();
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    answered_.notify_all();
}
void RecordingResponder::resolve_json(std::string result_json) {
    // This parse throws on invalid JSON, so nothing is recorded and the exception goes to the
    // caller.
    auto value = boost::json::parse(result_json);
    record({std::move(value), std::move(result_json), std::nullopt});
}
void RecordingResponder::reject(std::string error) { record({std::nullopt, std::nullopt, std::move(error)}); }

std::optional<Answer> RecordingResponder::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate also covers answers recorded before the wait began; on timeout the result is
    // empty. Only the first answer is returned, even if more arrive.
    if (!answered_.wait_for(lock, timeout, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
}
std::optional<Answer> RecordingResponder::answer() const {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
}
// A count above one shows that a command was answered more than once.
std::size_t RecordingResponder::answer_count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
}

// ---------------------------------------------------------------- HeadlessApp

HeadlessOptions HeadlessOptions::in(const std::filesystem::path& root) {
    // Only the folders are set; runtime options keep their defaults.
    HeadlessOptions o;
    o.roaming_data_dir = root / "roaming";
    o.local_data_dir = root / "local";
    o.desktop_dir = root / "Desktop";
    return o;
}

// Members are built in declaration order, so the queue, its mutex and the app mutex already exist
// when the body starts the ui thread.
HeadlessApp::HeadlessApp(HeadlessOptions options)
    : options_(std::move(options)),
      info_{std::string(identity::product_name), std::string(identity::identifier),
            *SemVer::parse(identity::version)},
      autostart_(*this),
      updater_(*this),
      primary_monitor_(default_monitor()) {
    Image icon;
    icon.width = icon.height = 32;
    // A 32 by 32 RGBA icon is 32 * 32 * 4 = 4096 bytes, every one set to 0xff.
    icon.rgba.assign(32 * 32 * 4, 0xff);
    icon_ = std::move(icon);
    // The two windows every test starts with: "main" at 900x700 and "cup" at 360x260.
    windows_.emplace("main", std::make_shared<HeadlessWindow>(*this, "main", PhysicalSize{900, 700}));
    windows_.emplace("cup", std::make_shared<HeadlessWindow>(*this, "cup", PhysicalSize{360, 260}));
    ui_thread_ = std::thread([this] { ui_loop(); });
    // The run-time is created after the ui thread is running.
    runtime_ = std::make_unique<rt::Runtime>(options_.runtime);
}

HeadlessApp::~HeadlessApp() {
    // Tasks unwind while the ui thread still answers them and app.runtime()
    // still reaches the run-time.
    runtime_->shutdown();
    // The run-time is destroyed before the ui thread stops, so its tasks can still reach the app
    // and the ui thread while they finish.
    runtime_.reset();
    {
        std::lock_guard lock(ui_mutex_);
        ui_stop_ = true;
    }
    ui_wake_.notify_all();
    // ui_loop drains the rest of the queue before returning, so join waits for all posted work.
    ui_thread_.join();
}

void HeadlessApp::ui_loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(ui_mutex_);
            ui_wake_.wait(lock, [&] { return ui_stop_ || !ui_queue_.empty(); });
            // Returns only once the queue is empty, so stopping never drops posted work.
            if (ui_queue_.empty()) return;
            work = std::move(ui_queue_.front());
            ui_queue_.pop_front();
        }
        // Keeps the loop alive if plain posted work throws; work from run_on_ui catches its own
        // exceptions in its packaged_task and does not reach this handler.
        try {
            work();
        } catch (const std::exception& e) {
            log::get(log::lib)->error("ui work failed: {}", e.what());
        }
    }
}

// True only on the loop thread started in the constructor.
bool HeadlessApp::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_.get_id(); }

void HeadlessApp::post_ui(std::function<void()> work) {
    {
        std::lock_guard lock(ui_mutex_);
        ui_queue_.push_back(std::move(work));
    }
    // The notify comes after the lock is released, so the woken thread can take the lock at once.
    ui_wake_.notify_one();
}

void HeadlessApp::flush_ui() {
    // The queue is FIFO, so the empty task runs after everything posted before it; on the ui
    // thread itself it returns at once without draining.
    run_on_ui([] {});
}

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) { return window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

// Callers that still hold the window's shared pointer keep it alive after removal.
void HeadlessApp::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void HeadlessApp::set_primary_monitor(std::optional<Monitor> monitor) {
    std::lock_guard lock(mutex_);
    primary_monitor_ = std::move(monitor);
}

std::optional<Monitor> HeadlessApp::primary_monitor_model() const {
    std::lock_guard lock(mutex_);
    return primary_monitor_;
}

// Under fail_events nothing is journaled or recorded. Otherwise the journal entry and the event
// are added under one lock, so they stay in step. The payload is kept as text and not parsed.
Result<void> HeadlessApp::emit_json(std::string_view event, std::string_view payload_json) {
    const bool ui = on_ui_thread();
    std::string text(payload_json);
    std::lock_guard lock(mutex_);
    if (fail_events_) return fail(event_failure);
    journal_.push_back({next_seq_++, "event " + std::string(event) + " " + text, ui});
    events_.push_back({std::string(event), std::move(text), ui});
    return {};
}

std::vector<EmittedEvent> HeadlessApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<EmittedEvent> HeadlessApp::events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<EmittedEvent> out;
    // Exact name match, kept in emission order.
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

void HeadlessApp::fail_events(bool f) {
    std::lock_guard lock(mutex_);
    fail_events_ = f;
}

void HeadlessApp::note(std::string text) {
    const bool ui = on_ui_thread();
    std::lock_guard lock(mutex_);
    // Sequence numbers start at 1 and rise by one for each entry.
    journal_.push_back({next_seq_++, std::move(text), ui});
}

std::vector<JournalEntry> HeadlessApp::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

std::vector<std::string> HeadlessApp::journal_texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : journal_) out.push_back(e.text);
    return out;
}

// Clears events as well as the journal; next_seq_ is not reset, so later sequence numbers keep
// rising.
void HeadlessApp::clear_journal() {
    std::lock_guard lock(mutex_);
    journal_.clear();
    events_.clear();
}

Result<std::shared_ptr<Menu>> HeadlessApp::create_menu(std::vector<MenuEntry> entries) {
    auto menu = std::make_shared<HeadlessMenu>(*this, std::move(entries));
    // The count covers every entry, including entries that are not check items.
    note("tray menu " + std::to_string(menu->entries().size()) + " entries");
    std::lock_guard lock(mutex_);
    // Replaces any earlier menu; only the newest one can be reached through last_menu().
    last_menu_ = menu;
    return std::shared_ptr<Menu>(menu);
}

Result<std::shared_ptr<TrayIcon>> HeadlessApp::create_tray_icon(TrayIconSpec spec) {
    // Noted before the icon is built, whereas create_menu builds first; a second icon replaces the
    // first.
    note("tray icon " + spec.id);
    auto icon = std::make_shared<HeadlessTrayIcon>(*this, std::move(spec));
    std::lock_guard lock(mutex_);
    tray_icon_ = icon;
    return std::shared_ptr<TrayIcon>(icon);
}

std::shared_ptr<HeadlessTrayIcon> HeadlessApp::tray_icon() const {
    std::lock_guard lock(mutex_);
    return tray_icon_;
}

std::shared_ptr<HeadlessMenu> HeadlessApp::last_menu() const {
    std::lock_guard lock(mutex_);
    return last_menu_;
}

void HeadlessApp::fire_menu_event(const std::string& menu_id) {
    auto icon = tray_icon();
    // Does nothing when there is no tray icon or it has no menu handler.
    if (!icon || !icon->spec().on_menu_event) return;
    run_on_ui([&] { icon->spec().on_menu_event(*this, menu_id); });
}

void HeadlessApp::fire_icon_event(const TrayIconEvent& event) {
    auto icon = tray_icon();
    if (!icon || !icon->spec().on_icon_event) return;
    // The icon event handler receives the icon itself rather than the app.
    run_on_ui([&] { icon->spec().on_icon_event(*icon, event); });
}

const Image* HeadlessApp::default_window_icon() const {
    std::lock_guard lock(mutex_);
    // The pointer refers to the stored image and stays valid only until set_default_window_icon
    // replaces or clears it.
    return icon_ ? &*icon_ : nullptr;
}

void HeadlessApp::set_default_window_icon(std::optional<Image> icon) {
    std::lock_guard lock(mutex_);
    icon_ = std::move(icon);
}

void HeadlessApp::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    command_handler_ = std::move(handler);
}

void HeadlessApp::set_window_event_handler(WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    window_event_handler_ = std::move(handler);
}

Result<void> HeadlessApp::run_setup(const SetupHook& hook) {
    // The hook's result is returned, and an exception it throws is rethrown in the calling thread.
    return run_on_ui([&] { return hook(*this); });
}

std::shared_ptr<RecordingResponder> HeadlessApp::invoke(std::string command, boost::json::object args,
                                                        std::string window_label) {
    // The responder is returned to the caller, so a handler may also answer after this call
    // returns.
    auto responder = std::make_shared<RecordingResponder>(*this);
    CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied under the lock and called outside it, so it can call app methods
        // that take the same mutex.
        handler = command_handler_;
    }
    run_on_ui([&] {
        // command is copied rather than moved, because the rejection text below still needs it.
        Invoke call{command, std::move(args), std::move(window_label), responder};
        // A missing handler, or one that returns false, rejects the call, e.g. "command foo not
        // found".
        if (!handler || !handler(*this, call)) responder->reject("command " + command + " not found");
    });
    return responder;
}

WindowEvent HeadlessApp::fire_window_event(std::string_view label, WindowEventKind kind) {
    WindowEvent event{kind};
    auto target = window(label);
    WindowEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = window_event_handler_;
    }
    // An unknown window or a missing handler returns the event untouched, without reaching the ui
    // thread.
    if (!target || !handler) return event;
    run_on_ui([&] { handler(*target, event); });
    return event;
}

void HeadlessApp::exit(int code) {
    note("exit " + std::to_string(code));
    std::lock_guard lock(mutex_);
    // The first exit code is kept: exit(0) then exit(1) leaves exit_code() at 0, while both calls
    // are journaled.
    if (!exit_code_) exit_code_ = code;
}

void HeadlessApp::restart() {
    note("restart");
    std::lock_guard lock(mutex_);
    // Only sets a flag for the test to read; nothing restarts.
    restart_requested_ = true;
}

std::optional<int> HeadlessApp::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool HeadlessApp::restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_requested_;
}

}  // namespace tiffelo::shell::headless
