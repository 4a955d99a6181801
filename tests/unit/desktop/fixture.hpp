#pragma once
// A headless app with its folders in a fresh temporary directory and a Core
// registered, as setup leaves it.

#include "core/core_state.hpp"
#include "core/status.hpp"
#include "shell/headless/headless_app.hpp"
#include "store/platform.hpp"
#include "support/journal.hpp"
#include "unit/store/fake_store.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace tiffelo::test {

using shell::headless::HeadlessApp;
using shell::headless::HeadlessOptions;

inline std::filesystem::path fresh_dir(const std::string& what) {
    static std::atomic<int> n{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("tiffelo-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

class AppFixture : public testing::Test {
protected:
    AppFixture() : root(fresh_dir("app")), app(std::make_unique<HeadlessApp>(HeadlessOptions::in(root))) {
        store::use_store(store::this_machine());
    }
    ~AppFixture() override {
        app.reset();
        std::filesystem::remove_all(root);
        store::use_store(store::this_machine());
    }

    Core& manage_core(Settings settings = {}) {
        app->manage(std::make_shared<Core>(std::move(settings)));
        return core(*app);
    }

    // A packaged build whose platform calls the returned fake answers.
    std::shared_ptr<FakeStore> packaged() {
        auto fake = std::make_shared<FakeStore>();
        store::use_store(fake);
        return fake;
    }

    // Journal lines that start with one of the prefixes, in order.
    std::vector<std::string> journal(std::initializer_list<std::string_view> prefixes) {
        return journal_lines(*app, prefixes);
    }

    // The payloads of one event, parsed.
    std::vector<boost::json::value> payloads(std::string_view event) {
        std::vector<boost::json::value> out;
        for (auto& e : app->events_named(event)) out.push_back(boost::json::parse(e.payload));
        return out;
    }

    std::filesystem::path root;
    std::unique_ptr<HeadlessApp> app;
};

}  // namespace tiffelo::test
