#include "support.hpp"

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tiffelo::testing {

TestApp::TestApp(Settings settings, rt::RuntimeOptions runtime) {
    static int counter = 0;
    root = std::filesystem::temp_directory_path() /
           ("tiffelo-net-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(root);
    auto options = shell::headless::HeadlessOptions::in(root);
    options.runtime = std::move(runtime);
    app = std::make_unique<shell::headless::HeadlessApp>(std::move(options));
    app->manage(std::make_shared<Core>(std::move(settings)));
}

TestApp::~TestApp() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::string TestApp::settings_file() const {
    auto path = settings_path(*app);
    if (!path) return {};
    std::ifstream in(*path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> TestApp::event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app->events()) names.push_back(e.name);
    return names;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tiffelo::testing
