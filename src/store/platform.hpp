#pragma once
// The process's package store and whether the process runs packaged.

#include "store/store.hpp"

#include <memory>
#include <mutex>

namespace tiffelo::store {

class Platform {
public:
    explicit Platform(std::shared_ptr<PackageStore> store) : store_(std::move(store)) {}

    PackageStore& store() { return *store_; }
    // Asked once, on first use; every later call gives the same answer.
    bool is_packaged() {
        std::call_once(once_, [this] { packaged_ = store_->has_package_identity(); });
        return packaged_;
    }

private:
    std::shared_ptr<PackageStore> store_;
    std::once_flag once_;
    bool packaged_ = false;
};

// The process's platform: this machine's store unless use_store put another in.
std::shared_ptr<Platform> platform();
// Puts another store in place (a port with package identity, or a test's fake).
void use_store(std::shared_ptr<PackageStore> store);

inline bool is_packaged() { return platform()->is_packaged(); }

}  // namespace tiffelo::store
