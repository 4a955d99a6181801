/*
 * Turns session autostart on and off by writing, reading and deleting a desktop entry named after
 * the app's identifier under the app's roaming data folder. The plug-in must be initialised first,
 * because entry() resolves the file through the App pointer kept there; before that every
 * operation fails with "cannot resolve the autostart folder". enable writes through a temporary
 * file and a rename, while is_enabled parses the [Desktop Entry] group for the two switch-off
 * keys. The page commands enable, disable and is_enabled call the same methods.
 */
#include "shell/gtk/plugins/plugins.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tiffelo::shell::gtk {
namespace {

// Resolves the running binary through the /proc/self/exe link; an empty string on failure, which
// enable turns into an error.
std::string executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

class XdgAutostart final : public Plugin, public Autostart {
public:
    explicit XdgAutostart(std::vector<std::string> args) : args_(std::move(args)) {}
    std::string_view name() const override { return "autostart"; }

    Result<void> initialize(App& app, const boost::json::value*) override {
        app_ = &app;
        return {};
    }

    Result<void> enable() override {
        auto file = entry();
        if (!file) return fail(Error{"cannot resolve the autostart folder"});
        const auto exe = executable_path();
        if (exe.empty()) return fail(Error{"cannot resolve the executable path"});
        // The Exec line is the executable followed by the launch arguments given at construction,
        // formatted by desktop_exec_line.
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args_.begin(), args_.end());
        std::error_code ec;
        std::filesystem::create_directories(file->parent_path(), ec);
        if (ec) return fail(Error{ec.message()});
        // The entry is written beside its final name and renamed over it, so the old entry stays
        // in place until the new one is complete.
        const auto temp = file->string() + ".tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << app_->info().product_name << "\nExec="
                << desktop_exec_line(argv) << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
            // The stream closes at the end of this block, before the rename.
            if (!out.flush()) return fail(Error{"cannot write " + temp});
        }
        std::filesystem::rename(temp, *file, ec);
        if (ec) return fail(Error{ec.message()});
        return {};
    }

    Result<void> disable() override {
        auto file = entry();
        if (!file) return fail(Error{"cannot resolve the autostart folder"});
        std::error_code ec;
        // A missing entry is not an error: remove then returns false without setting ec.
        std::filesystem::remove(*file, ec);
        if (ec) return fail(Error{ec.message()});
        return {};
    }

    // Enabled: the entry exists and is switched off neither by Hidden=true
    // nor by X-GNOME-Autostart-enabled=false (GNOME's start-up tool).
    Result<bool> is_enabled() override {
        auto file = entry();
        if (!file) return fail(Error{"cannot resolve the autostart folder"});
        std::ifstream in(*file);
        // An entry that cannot be opened means not enabled, rather than an error.
        if (!in) return false;
        return !switched_off(in);
    }

    bool handle(App&, std::string_view command, Invoke& call, const bundle::PluginScope*) override {
        // Resolves with null on success, otherwise rejects with the error's message.
        auto done = [&](Result<void> r) { r ? call.responder->resolve(nullptr) : call.responder->reject(r.error().message); };
        if (command == "enable") return done(enable()), true;
        if (command == "disable") return done(disable()), true;
        if (command == "is_enabled") {
            auto r = is_enabled();
            r ? call.responder->resolve(*r) : call.responder->reject(r.error().message);
            return true;
        }
        // Unknown commands return false so the caller can answer them.
        return false;
    }

private:
    // Whether the [Desktop Entry] group of an autostart entry switches it off.
    // Spaces around "=" are ignored, as the entry format allows.
    static bool switched_off(std::istream& in) {
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
            return s;
        };
        std::string line;
        bool in_entry = false;
        while (std::getline(in, line)) {
            std::string_view l = trim(line);
            if (l.starts_with('[')) {
                // Any other group header ends the [Desktop Entry] group, so keys under it are
                // skipped.
                in_entry = l == "[Desktop Entry]";
                continue;
            }
            auto eq = l.find('=');
            if (!in_entry || eq == std::string_view::npos) continue;
            auto key = trim(l.substr(0, eq));
            auto value = trim(l.substr(eq + 1));
            // Example: " Hidden = true " under [Desktop Entry] trims to key Hidden and value true,
            // so the entry counts as off; the same line under another group is ignored.
            if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
                return true;
        }
        return false;
    }

    // $XDG_CONFIG_HOME/autostart/<identifier>.desktop
    std::optional<std::filesystem::path> entry() const {
        auto dir = app_ ? app_->roaming_data_dir() : std::nullopt;
        if (!dir) return std::nullopt;
        // Example: identifier com.example.app gives <roaming
        // data>/autostart/com.example.app.desktop.
        return *dir / "autostart" / (app_->info().identifier + ".desktop");
    }

    std::vector<std::string> args_;
    App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> autostart(std::vector<std::string> launch_args) {
    return std::make_unique<XdgAutostart>(std::move(launch_args));
}

}  // namespace tiffelo::shell::gtk
