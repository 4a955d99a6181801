#pragma once
// A headless app with its Core, in a temporary folder that goes away with it;
// and the order of what the app was asked to do, in short words.

#include "core/core_state.hpp"
#include "core/settings.hpp"
#include "shell/headless/headless_app.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tiffelo::testing {

struct TestApp {
    explicit TestApp(Settings settings = {}, rt::RuntimeOptions runtime = {}) {
        static int counter = 0;
        root = std::filesystem::temp_directory_path() /
               ("tiffelo-net-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(root);
        auto options = shell::headless::HeadlessOptions::in(root);
        options.runtime = std::move(runtime);
        app = std::make_unique<shell::headless::HeadlessApp>(std::move(options));
        app->manage(std::make_shared<Core>(std::move(settings)));
    }
    ~TestApp() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::filesystem::path root;
    std::unique_ptr<shell::headless::HeadlessApp> app;
    Core& core() { return app->state<Core>(); }

    // settings.json as written; empty when there is none.
    std::string settings_file() const {
        auto path = settings_path(*app);
        if (!path) return {};
        std::ifstream in(*path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // "status", "server", "preview" for events, "cup" / "main" for a window
    // shown, in the order they happened.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& entry : app->journal()) {
            const auto& t = entry.text;
            if (t.starts_with("event tiffel://")) out.push_back(t.substr(15, t.find(' ', 6) - 15));
            else if (t == "window cup show") out.push_back("cup");
            else if (t == "window main show") out.push_back("main");
        }
        return out;
    }
};

}  // namespace tiffelo::testing
