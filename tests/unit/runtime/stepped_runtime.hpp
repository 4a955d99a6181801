#pragma once
// A run-time that only runs when the test polls it, on a clock that only
// moves when the test moves it.

#include "runtime/runtime.hpp"

#include <memory>

namespace tiffelo::rt::test {

struct SteppedRuntime {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Runtime runtime{RuntimeOptions{.threads = 0, .clock = clock}};

    void poll() { runtime.poll(); }
    // Moves the clock and lets every task react.
    void advance(Duration by) {
        clock->advance(by);
        runtime.poll();
    }
};

}  // namespace tiffelo::rt::test
