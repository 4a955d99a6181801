#pragma once
// A headless app with its Core, in a folder of its own that goes away with it.

#include "core/core_state.hpp"
#include "core/settings.hpp"
#include "shell/headless/headless_app.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tiffelo::testing {

struct TestApp {
    explicit TestApp(Settings settings = {}, rt::RuntimeOptions runtime = {});
    ~TestApp();

    std::filesystem::path root;
    std::unique_ptr<shell::headless::HeadlessApp> app;
    Core& core() { return app->state<Core>(); }

    // settings.json as written, empty when there is none.
    std::string settings_file() const;
    // Names of the events sent so far, in order ("status", "server").
    std::vector<std::string> event_names() const;
};

// Polls `condition` (every 5 ms, real time) until it holds; false on time-out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tiffelo::testing
