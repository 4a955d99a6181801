#pragma once
// The headless app with Core, the tray and the command handler installed, and
// an open session whose queued messages a test can read.

#include "app/commands.hpp"
#include "app/tray.hpp"
#include "core/client_msg.hpp"
#include "unit/desktop/fixture.hpp"

namespace tiffelo::test {

class CommandFixture : public AppFixture {
protected:
    void SetUp() override {
        manage_core();
        app->set_command_handler(app::dispatch_command);
        ASSERT_TRUE(app->run_on_ui([&] { return app::build_tray(*app); }));
        app->clear_journal();
    }

    // A session is open: messages queued on it arrive here.
    rt::Receiver<ClientMsg>& go_online() {
        auto [tx, rx] = rt::channel<ClientMsg>();
        core(*app).server_tx.set(std::move(tx));
        session.emplace(std::move(rx));
        return *session;
    }
    std::vector<ClientMsg> queued() {
        std::vector<ClientMsg> out;
        while (auto m = session->try_receive()) out.push_back(std::move(*m));
        return out;
    }

    shell::headless::Answer call(std::string command, boost::json::object args = {}) {
        auto answer = app->invoke(std::move(command), std::move(args))->wait();
        EXPECT_TRUE(answer) << "no answer";
        return answer.value_or(shell::headless::Answer{});
    }

    std::optional<rt::Receiver<ClientMsg>> session;
};

}  // namespace tiffelo::test
