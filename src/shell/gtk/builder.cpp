#include "shell/gtk/builder.hpp"

#include "shell/gtk/display_backend.hpp"
#include "shell/gtk/ui_thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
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

namespace {

// Once, on the ui thread; later calls answer as the first did.
bool open_display() {
    mark_ui_thread();
    // Without a GPU, WebKit would raster through Mesa's software OpenGL; its
    // own CPU raster costs the same time and much less memory there. One
    // painting thread does it: a pool of them costs no less CPU for these
    // small pages, and each of its threads keeps a malloc arena of its own
    // that grows a little with every round (painting on the page's own thread
    // instead holds up the first frame). The compositor still draws through
    // that software OpenGL, whose one worker per core mostly waits on each
    // other: at the same frame rate one worker takes a quarter of the CPU
    // that eight do.
    if (!has_render_node()) {
        setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
        setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "1", 0);
        setenv("LP_NUM_THREADS", "1", 0);
    }
    choose_display_backend();
    return gtk_init_check(nullptr, nullptr);
}

}  // namespace

Result<std::unique_ptr<GtkApp>> Builder::build(bundle::AppContext context) {
    if (!open_display()) return fail(Error{"cannot open the display"});
    auto app = std::make_unique<GtkApp>(std::move(context), std::move(plugins_), std::move(handlers_), process_args());
    if (auto r = app->initialize_plugins(); !r) return fail(std::move(r).error());
    return app;
}

std::optional<std::uint32_t> desktop_icon_size() {
    if (!open_display()) return std::nullopt;
    // The large icon is the drag-and-drop size (32) at 96 dots per inch,
    // grown with the desktop's resolution and scale, in device pixels.
    int width = 0, height = 0;
    if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height) || width < 1) return std::nullopt;
    int scale = 1;
    if (GdkDisplay* display = gdk_display_get_default())
        if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display))
            scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    int xft_dpi = -1;  // 1024ths of a dot per inch; -1: the default
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-xft-dpi", &xft_dpi, nullptr);
    const double dpi = xft_dpi > 0 ? xft_dpi / 1024.0 : 96.0;
    return static_cast<std::uint32_t>(std::lround(width * scale * dpi / 96.0));
}

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri, ec))
        if (entry.path().filename().string().starts_with("renderD") &&
            access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    return false;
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
