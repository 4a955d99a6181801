/*
 * Runs the app with the maker's updater build; a FatalError prints its message to standard error
 * and ends the process with exit code 1.
 */
#include "app/run.hpp"
#include "core/fatal.hpp"

#include <cstdio>

int main() {
    try {
        tiffelo::app::run(tiffelo::bundle::maker_updater());
    } catch (const tiffelo::FatalError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
