/*
 * Drives the process from start-up into the shell's event loop. It waits after a relaunch, deletes
 * an executable swap's leftovers, and configures the GTK builder with its plugins, the setup hook,
 * the window-event hook and the command handler. It then builds the application context on the 8
 * MiB thread and hands that context to the builder. The ui thread stays in the event loop from
 * then on.
 */
#include "app/run.hpp"

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"
#include "bundle/context.hpp"
#include "core/fatal.hpp"
#include "core/org_code.hpp"
#include "desktop/launch_links.hpp"
#include "desktop/windows.hpp"
#include "shell/gtk/builder.hpp"
#include "shell/gtk/plugins/plugins.hpp"

#include <chrono>
#include <optional>
#include <thread>

namespace tiffelo::app {

namespace {

constexpr auto relaunch_wait = std::chrono::seconds(3);

}  // namespace

void run(const bundle::UpdaterBuild& updater) {
    const auto arguments = shell::gtk::process_args();
    // With "--relaunch" among the arguments, the three-second wait comes before everything else,
    // the leftover removal included.
    if (has_option(arguments, relaunch_option)) std::this_thread::sleep_for(relaunch_wait);
    // Taken here once: restart and a relaunch after an update start this path.
    if (auto executable = running_executable_path()) remove_leftovers(*executable);

    namespace gtk = shell::gtk;
    gtk::Builder builder;
    builder
        .plugin(gtk::single_instance([](shell::App& app, std::vector<std::string> args, std::string cwd) {
            desktop::on_second_instance(app, args, cwd);
        }))
        .plugin(gtk::logging(spdlog::level::info))
        .plugin(gtk::autostart({std::string(autostart_option)}))
        .plugin(gtk::updater())
        .plugin(gtk::process())
        .plugin(gtk::opener())
        .setup([arguments](shell::App& app) { return setup(app, arguments); })
        .on_window_event(desktop::on_window_event)
        .invoke_handler(dispatch_command);

    // The icon size is read on this thread before the context thread starts, and the lambda
    // captures it by reference.
    const auto icon_size = gtk::desktop_icon_size();
    std::optional<bundle::AppContext> context;
    // When this returns, context is set: a throw inside the work ends the process with exit code
    // 101 before the dereference below can run.
    run_on_context_thread([&] { context = bundle::build_context(bundle::embedded_assets(), updater, icon_size); });

    auto app = builder.build(std::move(*context));
    // A failed build is fatal, and its message is prefixed so that standard error shows where it
    // came from.
    if (!app) fatal("error while running Tiffelo: " + app.error().message);
    (*app)->run();
}

}  // namespace tiffelo::app
