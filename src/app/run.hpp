#pragma once
// The process from its entry until the shell's event loop owns the ui thread.

namespace tiffelo::app {

// Returns only if the event loop does, which it does not.
void run();

}  // namespace tiffelo::app
