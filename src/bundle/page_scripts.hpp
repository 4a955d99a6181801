#pragma once
// The scripts the shell injects into every page, in order: the bridge
// (`window.__SHELL__`), then the parts of the autostart, log, opener, process
// and updater plug-ins, each attached read-only under its plug-in's name.

#include <string>
#include <vector>

namespace tiffelo::bundle {

struct PageScripts {
    std::vector<std::string> scripts;
};

PageScripts make_page_scripts();

}  // namespace tiffelo::bundle
