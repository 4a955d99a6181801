/*
 * Formats a read error and appends the position only when one was recorded.
 */
#include "core/json/error.hpp"

namespace tiffelo {

std::string JsonError::text() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

}  // namespace tiffelo
