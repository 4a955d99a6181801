/*
 * Shows, places and hides the app's two windows, found by label, and turns close requests into
 * hiding. Each call does nothing when its window is not found, and the results of the shell calls
 * are ignored.
 */
#include "desktop/windows.hpp"

#include "desktop/desktop.hpp"
#include "desktop/placement.hpp"

namespace tiffelo::desktop {

void show_main_window(shell::App& app) {
    auto window = app.get_window(main_window);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

namespace {

std::optional<shell::Monitor> placement_monitor(shell::Window& window) {
    // Both levels of the result must hold a monitor; the primary monitor wins, and the window's
    // current monitor is the fallback.
    if (auto primary = window.primary_monitor(); primary && *primary) return **primary;
    if (auto current = window.current_monitor(); current && *current) return **current;
    return std::nullopt;
}

}  // namespace

void show_cup_window(shell::App& app) {
    auto window = app.get_window(cup_window);
    if (!window) return;
    // Without a monitor or a known outer size, the window is shown wherever it already is.
    if (auto monitor = placement_monitor(*window)) {
        if (auto size = window->outer_size())
            (void)window->set_position(cup_position(*monitor, *size));
    }
    (void)window->show();
    (void)window->set_always_on_top(true);
}

void hide_cup(shell::App& app) {
    if (auto window = app.get_window(cup_window)) (void)window->hide();
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    // Cancelling the close keeps the window alive, so the show functions can find it by label
    // again later.
    event.prevent_close();
    (void)window.hide();
}

}  // namespace tiffelo::desktop
