#pragma once
// The shell interface: everything the core asks of the desktop (windows, pages,
// events, tray, plugins, paths, the run-time). Two backends implement it:
// gtk (the real desktop) and headless (in-memory, for tests).

#include "core/fatal.hpp"
#include "core/result.hpp"
#include "core/semver.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace tiffelo::rt {
class Runtime;
}

namespace tiffelo::shell {

// A failed shell call; the text is the shell's own.
struct Error {
    std::string message;
};

template <class T>
using Result = tiffelo::Result<T, Error>;

// ---------------------------------------------------------------- geometry

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
    PhysicalPosition position;       // whole monitor, physical pixels
    PhysicalSize size;
    PhysicalPosition work_position;  // without panels and docks
    PhysicalSize work_size;
    double scale_factor = 1.0;       // DPI / 96
};

// RGBA pixels, row by row, 4 bytes a pixel.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// ---------------------------------------------------------------- windows

// Requests (show ... set_position) run at once on the ui thread; from another
// thread they are posted to it and return without waiting. Queries wait for
// the ui thread's answer.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> set_always_on_top(bool on_top) = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;

    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
    WindowEventKind kind;
    // Only for CloseRequested: keeps the window open.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

// ---------------------------------------------------------------- tray

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};
struct CheckMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
};
struct MenuSeparator {};
using MenuEntry = std::variant<MenuItem, CheckMenuItem, MenuSeparator>;

// Setting the mark from another thread waits until the ui thread has set it.
class CheckItem {
public:
    virtual ~CheckItem() = default;
    virtual const std::string& id() const = 0;
    virtual Result<void> set_checked(bool checked) = 0;
    virtual Result<bool> is_checked() = 0;
};

class Menu {
public:
    virtual ~Menu() = default;
    // The check item with this id; null when the menu has none.
    virtual std::shared_ptr<CheckItem> check_item(std::string_view id) = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState button_state = ButtonState::Up;
    PhysicalPosition position;
};

class App;
class TrayIcon;

struct TrayIconSpec {
    std::string id;
    Image icon;
    std::string tooltip;
    std::shared_ptr<Menu> menu;
    std::function<void(App&, const std::string& menu_id)> on_menu_event;
    std::function<void(TrayIcon&, const TrayIconEvent&)> on_icon_event;
    // The menu entry that the icon's secondary activation chooses (a middle
    // click in most trays); empty for none.
    std::string secondary_activate_item = {};
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    virtual App& app() = 0;
};

// ---------------------------------------------------------------- plugins

// Start with the OS (an XDG autostart entry here).
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

// The self-update plug-in (shell/updater.hpp).
class Updater;

// ---------------------------------------------------------------- commands

// Answers one page call, once, from any thread. Dropped unanswered, the page's
// promise stays pending.
class Responder {
public:
    virtual ~Responder() = default;
    // Answers with a value given as JSON text. The core writes its answers
    // itself, so they reach the page as they are.
    virtual void resolve_json(std::string result_json) = 0;
    void resolve(const boost::json::value& result) { resolve_json(boost::json::serialize(result)); }
    virtual void reject(std::string error) = 0;
};

struct Invoke {
    std::string command;
    boost::json::object args;
    std::string window_label;  // the calling page's window
    std::shared_ptr<Responder> responder;
};

// Returns false when it does not know the command; the shell then rejects the
// call with its own not-found text.
using CommandHandler = std::function<bool(App&, Invoke&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using SetupHook = std::function<Result<void>(App&)>;

// ---------------------------------------------------------------- the app

struct AppInfo {
    std::string product_name;
    std::string identifier;
    SemVer version;
};

class App {
public:
    virtual ~App() = default;

    // Managed state: one value per type, registered once, looked up from any
    // thread. T names itself with `static constexpr std::string_view type_name`.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mutex_);
        states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    T& state() {
        std::lock_guard lock(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end())
            fatal("state() called before manage() for " + std::string(T::type_name));
        return *std::any_cast<std::shared_ptr<T>&>(it->second);
    }

    virtual const AppInfo& info() const = 0;

    // Windows by label; null when the label names none.
    virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

    // Sends a named event with a payload, given as JSON text, to every page of
    // every window. The core writes its payloads itself, so they pass as they are.
    virtual Result<void> emit_json(std::string_view event, std::string_view payload_json) = 0;
    Result<void> emit(std::string_view event, const boost::json::value& payload) {
        return emit_json(event, boost::json::serialize(payload));
    }

    virtual Result<std::shared_ptr<Menu>> create_menu(std::vector<MenuEntry> entries) = 0;
    virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) = 0;

    // The application's default window icon; null when there is none.
    virtual const Image* default_window_icon() const = 0;

    // Per-user folders; none when they cannot be resolved.
    virtual std::optional<std::filesystem::path> roaming_data_dir() const = 0;  // ~/.config
    virtual std::optional<std::filesystem::path> local_data_dir() const = 0;    // ~/.local/share
    virtual std::optional<std::filesystem::path> desktop_dir() const = 0;
    // roaming_data_dir()/identifier and local_data_dir()/identifier/logs.
    std::optional<std::filesystem::path> app_config_dir() const {
        auto d = roaming_data_dir();
        if (!d) return std::nullopt;
        return *d / info().identifier;
    }
    std::optional<std::filesystem::path> app_log_dir() const {
        auto d = local_data_dir();
        if (!d) return std::nullopt;
        return *d / info().identifier / "logs";
    }

    virtual Autostart& autostart() = 0;
    virtual Updater& updater() = 0;
    virtual rt::Runtime& runtime() = 0;

    virtual bool on_ui_thread() const = 0;
    // Ends the process with this exit code (from any thread).
    virtual void exit(int code) = 0;
    // Starts the executable again with the same arguments, then ends this process.
    virtual void restart() = 0;

private:
    std::mutex state_mutex_;
    std::map<std::type_index, std::any> states_;
};

}  // namespace tiffelo::shell
