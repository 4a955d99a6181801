#pragma once
// Configures the gtk shell: plug-ins (initialised in registration order), the
// setup hook, the window-event handler and the command handler; then builds
// the application from the context and runs its event loop.

#include "bundle/context.hpp"
#include "shell/gtk/app.hpp"
#include "shell/gtk/plugin.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tiffelo::shell::gtk {

class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(CommandHandler handler);

    // On the thread that will run the event loop (the ui thread): opens the
    // display and initialises the plug-ins in order. A single-instance plug-in
    // registered first ends a second process here, before the others start.
    Result<std::unique_ptr<GtkApp>> build(bundle::AppContext context);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    Handlers handlers_;
};

// The side in pixels of the desktop's standard icon; none when it names none
// or the display cannot be opened. On the ui thread (it opens the display).
std::optional<std::uint32_t> desktop_icon_size();

// The process's command line, the program path first.
std::vector<std::string> process_args();

// Whether a GPU can render the views: a DRM render node in `dri` that this
// process may open for reading and writing.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tiffelo::shell::gtk
