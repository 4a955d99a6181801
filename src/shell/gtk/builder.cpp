#include "shell/gtk/builder.hpp"

#include "shell/gtk/display_backend.hpp"
#include "shell/gtk/ui_thread.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tiffelo::shell::gtk {

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    handlers_.setup = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    handlers_.on_window_event = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handlers_.on_command = std::move(handler);
    return *this;
}

Result<std::unique_ptr<GtkApp>> Builder::build(bundle::AppContext context) {
    mark_ui_thread();
    // WebKit's DMA-BUF renderer paints nothing on displays without GPU buffer
    // sharing (Xvfb, remote X); the shared-memory path works everywhere.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    choose_display_backend();
    if (!gtk_init_check(nullptr, nullptr)) return fail(Error{"cannot open the display"});
    auto app = std::make_unique<GtkApp>(std::move(context), std::move(plugins_), std::move(handlers_), process_args());
    if (auto r = app->initialize_plugins(); !r) return fail(std::move(r).error());
    return app;
}

std::vector<std::string> process_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

}  // namespace tiffelo::shell::gtk
