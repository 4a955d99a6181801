/*
 * Defines the "updater" plug-in, which reads its update settings from the configuration object it
 * is given and turns them into an updater builder. initialize stores the app and fills endpoints,
 * public key and the Windows install mode; builder then pairs those settings with a client factory
 * made from the app's version and a callback that exits the app with 0. initialize must run before
 * builder, which dereferences the stored app.
 */
#include "shell/gtk/plugins/plugins.hpp"
#include "shell/updater.hpp"
#include "shell/updater/client.hpp"

namespace tiffelo::shell::gtk {
namespace {

// Yields an empty string when the key is absent or not a string, so callers cannot tell an empty
// value from a missing one.
std::string string_at(const boost::json::object& object, std::string_view key) {
    auto* v = object.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Its settings come from the configuration's "updater" entry; a started
// installer ends the process.
class UpdaterPlugin final : public Plugin, public Updater {
public:
    std::string_view name() const override { return "updater"; }

    Result<void> initialize(App& app, const boost::json::value* config) override {
        app_ = &app;
        // A missing or non-object entry still succeeds, leaving every setting at its default.
        if (!config || !config->is_object()) return {};
        const auto& object = config->get_object();
        if (auto* list = object.if_contains("endpoints"); list && list->is_array())
            for (const auto& e : list->get_array())
                if (e.is_string()) settings_.endpoints.emplace_back(e.get_string());
        settings_.pubkey = string_at(object, "pubkey");
        if (auto* windows = object.if_contains("windows"); windows && windows->is_object())
            if (auto mode = string_at(windows->get_object(), "installMode"); !mode.empty())
                settings_.install_mode = mode;
        return {};
    }

    UpdaterBuilder builder() override {
        App* app = app_;
        return UpdaterBuilder(settings_, updater::client_factory(app->info().version, [app] { app->exit(0); }));
    }

private:
    App* app_ = nullptr;
    UpdaterSettings settings_;
};

}  // namespace

std::unique_ptr<Plugin> updater() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace tiffelo::shell::gtk
