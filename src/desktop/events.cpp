// The page events the desktop sends itself: the status snapshot and the preview.

#include "core/status.hpp"
#include "desktop/desktop.hpp"

#include <boost/json/parse.hpp>

namespace tiffelo::desktop {

StatusSnapshot current_status(shell::App& app) { return build_status(app, autostart_enabled); }

void emit_status(shell::App& app) {
    const auto text = write_status_json(current_status(app));
    boost::system::error_code ec;
    auto payload = boost::json::parse(text, ec);
    if (ec) return;
    (void)app.emit(status_event, payload);
}

void preview_cup(shell::App& app) {
    show_cup_window(app);
    (void)app.emit(preview_event, nullptr);
}

}  // namespace tiffelo::desktop
