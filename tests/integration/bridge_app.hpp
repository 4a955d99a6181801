#pragma once
// An app as setup leaves it for the pages: Core, the program's tray menu with
// its two check items, and the page command handler. Commands are called as a
// page calls them and answer through the bridge.

#include "app/commands.hpp"
#include "app/tray.hpp"
#include "support.hpp"
#include "support/journal.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace tiffelo::testing {

struct BridgeApp : TestApp {
    explicit BridgeApp(Settings settings = {}) : TestApp(std::move(settings)) {
        app->set_command_handler(tiffelo::app::dispatch_command);
        auto tray = app->run_on_ui([&] { return tiffelo::app::build_tray(*app); });
        if (!tray) throw std::runtime_error("tray: " + tray.error().message);
        app->flush_ui();
        app->clear_journal();
    }

    // The page's call and its answer (the account commands answer from a worker).
    shell::headless::Answer call(std::string command, boost::json::object args = {}) {
        auto answer = app->invoke(std::move(command), std::move(args))->wait(std::chrono::seconds(30));
        if (!answer) throw std::runtime_error("the command never answered");
        return *answer;
    }

    // A tray check mark as the menu shows it.
    bool mark(std::string_view id) {
        app->flush_ui();
        auto item = app->last_menu()->check_item(id);
        return std::static_pointer_cast<shell::headless::HeadlessCheckItem>(item)->checked();
    }

    std::vector<std::string> journal(std::initializer_list<std::string_view> prefixes) {
        return tiffelo::test::journal_lines(*app, prefixes);
    }
};

}  // namespace tiffelo::testing
