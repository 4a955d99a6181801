#pragma once
// What the integration tests share: the app fixture and waiting for a condition.

#include "unit/net/app_fixture.hpp"

#include <chrono>
#include <functional>

namespace tiffelo::testing {

// Polls `condition` (every 5 ms, real time) until it holds; false on time-out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tiffelo::testing
