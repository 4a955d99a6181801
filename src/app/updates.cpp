#include "app/updates.hpp"

namespace tiffelo::app {

void start_update_task(shell::App&) {}

void write_portable_shortcuts(shell::App&, bool) {}

}  // namespace tiffelo::app
