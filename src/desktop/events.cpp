// The page events the desktop sends itself: the status snapshot and the preview.

#include "core/status.hpp"
#include "desktop/desktop.hpp"


namespace tiffelo::desktop {

StatusSnapshot current_status(shell::App& app) { return build_status(app, autostart_enabled); }

void emit_status(shell::App& app) {
    (void)app.emit_json(status_event, write_status_json(current_status(app)));
}

void preview_cup(shell::App& app) {
    show_cup_window(app);
    (void)app.emit_json(preview_event, "null");
}

}  // namespace tiffelo::desktop
