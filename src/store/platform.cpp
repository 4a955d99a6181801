/*
 * Keeps the process-wide Platform behind one mutex: platform() builds it from this_machine on
 * first use, and use_store replaces it, while earlier callers keep the old one.
 */
#include "store/platform.hpp"

namespace tiffelo::store {

namespace {

std::mutex current_mutex;
std::shared_ptr<Platform>& current() {
    static std::shared_ptr<Platform> p;
    return p;
}

}  // namespace

std::shared_ptr<Platform> platform() {
    std::lock_guard lock(current_mutex);
    if (!current()) current() = std::make_shared<Platform>(this_machine());
    return current();
}

void use_store(std::shared_ptr<PackageStore> store) {
    std::lock_guard lock(current_mutex);
    current() = std::make_shared<Platform>(std::move(store));
}

}  // namespace tiffelo::store
