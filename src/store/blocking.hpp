#pragma once
// One blocking platform call on a short-lived thread, joined at once.

#include "core/fatal.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

namespace tiffelo::store {

// The call's result, or none when the thread ended without one (it threw).
template <class F>
std::optional<std::invoke_result_t<F&>> run_blocking(F&& call) {
    std::optional<std::invoke_result_t<F&>> out;
    std::thread thread;
    try {
        thread = std::thread([&] {
            try {
                out.emplace(call());
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
    thread.join();
    return out;
}

}  // namespace tiffelo::store
