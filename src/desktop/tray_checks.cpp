// The tray's two check marks and the sound switch they share with the pages.

#include "core/core_state.hpp"
#include "desktop/desktop.hpp"

namespace tiffelo::desktop {

void sync_tray_checks(shell::App& app) {
    Core& c = core(app);
    if (auto mute = c.mute_item.copy()) {
        const bool muted = c.settings.with([](const Settings& s) { return s.muted; });
        (void)mute->set_checked(muted);
    }
    if (auto autostart = c.autostart_item.copy()) (void)autostart->set_checked(autostart_enabled(app));
}

void set_muted(shell::App& app, bool muted) {
    core(app).settings.with([&](Settings& s) {
        s.muted = muted;
        save_settings(s, app);
    });
    sync_tray_checks(app);
    emit_status(app);
}

}  // namespace tiffelo::desktop
