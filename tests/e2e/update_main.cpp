// The tiffelo program built with the update test's public key instead of the
// maker's: only the end-to-end update test starts it.

#include "app/run.hpp"
#include "core/fatal.hpp"
#include "test_update_key.hpp"

#include <cstdio>

int main() {
    try {
        auto updater = tiffelo::bundle::maker_updater();
        updater.pubkey = std::string(tiffelo::test_update_pubkey);
        tiffelo::app::run(updater);
    } catch (const tiffelo::FatalError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
