#pragma once
// The process from its entry until the shell's event loop owns the ui thread.

#include "bundle/context.hpp"

namespace tiffelo::app {

// Returns only if the event loop does, which it does not. `updater`: the
// build's updater settings (the maker's, or a test build's).
void run(const bundle::UpdaterBuild& updater);

}  // namespace tiffelo::app
