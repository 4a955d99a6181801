#pragma once
// Which kind of build runs: portable (a bare executable) or installed (an
// "uninstall" file or folder beside the executable).

#include <filesystem>
#include <optional>

namespace tiffelo::portable {

// False when packaged, without an executable path or folder, or when an
// entry "uninstall" can be read beside the executable; asked afresh each time.
bool is_portable(const std::optional<std::filesystem::path>& executable, bool packaged);

}  // namespace tiffelo::portable
