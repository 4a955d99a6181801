/*
 * Portable means not packaged and no "uninstall" entry beside the executable.
 */
#include "portable/portable.hpp"

#include <sys/stat.h>

namespace tiffelo::portable {

bool is_portable(const std::optional<std::filesystem::path>& executable, bool packaged) {
    if (packaged || !executable || !executable->has_parent_path()) return false;
    struct stat entry {};
    // Any lstat failure, not only absence, counts as portable.
    return ::lstat((executable->parent_path() / "uninstall").c_str(), &entry) != 0;
}

}  // namespace tiffelo::portable
