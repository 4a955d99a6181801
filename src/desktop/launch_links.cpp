/*
 * Takes an organisation code from launch arguments, stores it as the link code and sends a fresh
 * status snapshot. A second launch goes through the same handling and then brings the main window
 * forward.
 */
#include "desktop/launch_links.hpp"

#include "core/core_state.hpp"
#include "core/log.hpp"
#include "desktop/desktop.hpp"

namespace tiffelo::desktop {

// Arguments without a code change nothing and send no event. The code is stored before emit_status
// so the snapshot's default_code can pick it up.
void handle_launch_args(shell::App& app, const std::vector<std::string>& arguments) {
    auto code = code_from_links(arguments);
    if (!code) return;
    log::get(log::lib)->info("link met organisatiecode {}", *code);
    core(app).link_code.set(*code);
    emit_status(app);
}

// The second instance's folder argument is ignored. The main window is shown whether or not a code
// was found.
void on_second_instance(shell::App& app, const std::vector<std::string>& arguments,
                        const std::filesystem::path&) {
    handle_launch_args(app, arguments);
    show_main_window(app);
}

}  // namespace tiffelo::desktop
