/*
 * Calls commands by name through the headless app with the fixture's handler and tray installed.
 * Each test checks the answer's value, error and thread, then the Core settings and live state,
 * the settings file on disk, the messages queued on a session, and the journal of events, window
 * and tray changes. Tests call flush_ui before looking at events so that work posted to the ui
 * thread has run first.
 */
#include "core/settings.hpp"
#include "desktop/desktop.hpp"
#include "unit/app/app_fixture.hpp"

using namespace tiffelo;
using boost::json::object;
using boost::json::value;

namespace {

class Commands : public test::CommandFixture {};

// Each case leaves out a required key or gives it the wrong JSON type, for example roundId as the
// number 7 or yes as the string "true". The error must name both the key and the command in
// backticks.
TEST_F(Commands, ArgumentsThatCannotBeReadRejectTheCallAndChangeNothing) {
    struct {
        const char* command;
        object args;
        const char* key;
    } cases[] = {
        {"vote", {}, "roundId"},
        {"vote", {{"roundId", 7}, {"yes", true}}, "roundId"},
        {"vote", {{"roundId", "r1"}}, "yes"},
        {"vote", {{"roundId", "r1"}, {"yes", "true"}}, "yes"},
        {"vote", {{"roundId", "r1"}, {"yes", false}, {"preference", 3}}, "preference"},
        {"set_muted", {{"volume", 1}}, "muted"},
        {"set_muted", {{"muted", nullptr}}, "muted"},
        {"set_volume", {}, "volume"},
        {"set_volume", {{"volume", "0.5"}}, "volume"},
        {"set_autostart", {{"enabled", 1}}, "enabled"},
        {"lookup_org", {{"code", "ABC"}}, "serverUrl"},
        {"lookup_org", {{"serverUrl", "http://127.0.0.1:1"}, {"code", nullptr}}, "code"},
        {"register", {{"serverUrl", "x"}, {"code", "ABC"}, {"name", "An"}, {"email", "a@b"}}, "preference"},
        {"register", {{"serverUrl", "x"}, {"name", "An"}}, "code"},
        {"update_profile", {{"name", "An"}, {"email", true}, {"preference", "thee"}}, "email"},
    };
    // With a current round in place, a vote that slipped through would set you_voted, which the
    // last checks would catch.
    core(*app).live.with([](LiveState& l) { l.round = RoundStarted{"r1", "Bo", 0, 30, false}; });
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer.error) << c.command;
        EXPECT_NE(answer.error->find(std::string("`") + c.key + "`"), std::string::npos) << *answer.error;
        EXPECT_NE(answer.error->find(std::string("`") + c.command + "`"), std::string::npos) << *answer.error;
    }
    app->flush_ui();
    EXPECT_TRUE(app->events().empty());
    // No case may have saved settings, so the settings file must still not exist.
    EXPECT_FALSE(std::filesystem::exists(*settings_path(*app)));
    EXPECT_FALSE(core(*app).live.copy().round->you_voted);
    EXPECT_FALSE(app->autostart_model().enabled());
}

TEST_F(Commands, OnlyTheFourteenExactNamesAreHandled) {
    // Near misses differ in case, have a trailing space, or use another name form. The error must
    // match the full text exactly.
    for (const char* name : {"Get_state", "GET_STATE", "get_state ", "plugin:x|y", "update"}) {
        auto answer = call(name);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(*answer.error, std::string("command ") + name + " not found");
    }
}

TEST_F(Commands, UiCommandsAnswerOnTheUiThreadAndTasksOnAWorker) {
    // A window command is answered on the ui thread with null, while lookup_org runs as a task on
    // a worker and reports the unparsable address as its error.
    auto ui = call("hide_cup");
    EXPECT_TRUE(ui.on_ui_thread);
    EXPECT_EQ(ui.value, value(nullptr));

    auto task = call("lookup_org", {{"serverUrl", "http://["}, {"code", "ABC"}});
    EXPECT_FALSE(task.on_ui_thread);
    EXPECT_EQ(task.error, "Ongeldig serveradres");
}

// The round the live state holds, the declined round before the vote, the vote itself, and the
// declined round expected after it.
struct VoteCase {
    const char* what;
    std::optional<std::string> current_round;
    std::optional<std::string> declined_before;
    std::string round_id;
    bool yes;
    std::optional<std::string> declined_after;
};

// With no session, every vote answers the no-connection error but still changes the live state. A
// no records the voted id as the declined round and a yes clears it. A current round gets
// you_voted whatever id was voted: voting no to r9 while r1 runs leaves r9 declined and r1 marked.
TEST_F(Commands, VoteMarksTheCurrentRoundAndRemembersANo) {
    const VoteCase cases[] = {
        {"no to the current round", "r1", std::nullopt, "r1", false, "r1"},
        {"yes after a no", "r1", "r1", "r1", true, std::nullopt},
        {"no to another id", "r1", std::nullopt, "r9", false, "r9"},
        {"no round at all", std::nullopt, std::nullopt, "r2", false, "r2"},
    };
    for (const auto& c : cases) {
        // The fixture is shared across the cases, so the round and the declined round are reset
        // each time.
        core(*app).live.with([&](LiveState& l) {
            l.round.reset();
            if (c.current_round) l.round = RoundStarted{*c.current_round, "Bo", 0, 30, false};
            l.declined_round = c.declined_before;
        });
        auto answer = call("vote", {{"roundId", c.round_id}, {"yes", c.yes}});
        EXPECT_EQ(answer.error, std::string("Geen verbinding met de tiffelserver")) << c.what;
        auto live = core(*app).live.copy();
        EXPECT_EQ(live.declined_round, c.declined_after) << c.what;
        if (c.current_round) {
            EXPECT_TRUE(live.round->you_voted) << c.what;
        }
    }
    app->flush_ui();
    EXPECT_TRUE(app->events().empty());
}

// A missing and a null preference both become nullopt, while an empty string is kept as "".
// Unknown keys such as extra are ignored. Each call queues exactly one Vote, and queued() drains
// it, so every case starts from an empty session.
TEST_F(Commands, VoteQueuesItsMessageWithThePreferenceOnlyWhenGiven) {
    go_online();
    struct {
        object args;
        std::optional<std::string> preference;
    } cases[] = {
        {{{"roundId", "r1"}, {"yes", true}}, std::nullopt},
        {{{"roundId", "r1"}, {"yes", true}, {"preference", nullptr}}, std::nullopt},
        {{{"roundId", "r1"}, {"yes", true}, {"preference", ""}}, ""},
        {{{"roundId", "r1"}, {"yes", false}, {"preference", "thee"}, {"extra", 1}}, "thee"},
    };
    for (const auto& c : cases) {
        auto answer = call("vote", c.args);
        EXPECT_EQ(answer.value, value(nullptr));
        auto sent = queued();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (ClientMsg{ClientMsg::Vote{"r1", c.args.at("yes").as_bool(), c.preference}}));
    }
}

TEST_F(Commands, StartRoundQueuesOrSaysThereIsNoConnection) {
    // Before go_online no sender is set, so the command fails. Afterwards exactly one StartRound
    // is queued and no event is emitted.
    EXPECT_EQ(call("start_round").error, std::string("Geen verbinding met de tiffelserver"));
    go_online();
    EXPECT_EQ(call("start_round").value, value(nullptr));
    EXPECT_EQ(queued(), std::vector<ClientMsg>{ClientMsg{ClientMsg::StartRound{}}});
    app->flush_ui();
    EXPECT_TRUE(app->events().empty());
}

// Volume is clamped to 0..1 and an integer is accepted: 1.5 becomes 1.0, -0.2 becomes 0.0, 2
// becomes 1.0, ±1e300 go to the bounds, and 0.25 is kept. Each value lands both in Core settings
// and in the saved file, with no event and no tray journal line.
TEST_F(Commands, SetVolumeClampsAndSavesWithoutAnEvent) {
    struct {
        value in;
        float stored;
    } cases[] = {{1.5, 1.0f}, {-0.2, 0.0f}, {2, 1.0f}, {1e300, 1.0f}, {-1e300, 0.0f}, {0.25, 0.25f}, {0, 0.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(call("set_volume", {{"volume", c.in}}).value, value(nullptr));
        EXPECT_EQ(core(*app).settings.copy().volume, c.stored);
        EXPECT_EQ(load_settings(*app).volume, c.stored);
    }
    app->flush_ui();
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(journal({"tray"}), std::vector<std::string>{});
}

// The snapshot combines the settings, the autostart model and the live state. The deadline comes
// through unchanged as an integer. It is answered on the ui thread and emits no event.
TEST_F(Commands, GetStateAnswersTheSnapshotWithoutAnEvent) {
    core(*app).settings.set(Settings{"https://koffie.example", "ABC-1", "geheim", true, 0.5f});
    core(*app).live.with([](LiveState& l) {
        l.connected = true;
        l.online = {"Bo", "Sam"};
        l.round = RoundStarted{"r1", "Bo", 1767607200000, 30, false};
    });
    app->autostart_model().set_enabled(true);
    auto answer = call("get_state");
    ASSERT_TRUE(answer.value);
    EXPECT_TRUE(answer.on_ui_thread);
    EXPECT_EQ(*answer.value, boost::json::parse(
        R"({"configured":true,"server_url":"https://koffie.example","org_code":"ABC-1","default_code":null,)"
        R"("muted":true,"volume":0.5,"autostart":true,"version":"0.1.6","live":{"connected":true,"pending":false,)"
        R"("unverified":false,"org":null,"me":null,"online":["Bo","Sam"],"round":{"round_id":"r1","initiator":"Bo",)"
        R"("deadline_ms":1767607200000,"timeout_secs":30,"you_voted":false},"declined_round":null}})"));
    app->flush_ui();
    EXPECT_TRUE(app->events().empty());
}

TEST_F(Commands, SignOutForgetsTheCredentialsTellsThePagesShowsTheMainWindowAndWakesTheConnection) {
    const Settings before{"https://koffie.example", "ABC-1", "geheim", true, 0.25f};
    core(*app).settings.set(before);
    core(*app).live.with([](LiveState& l) {
        l.connected = true;
        l.online = {"Bo"};
        l.me = UserInfo{"u1", "Sam", "s@x.nl", "Thee", true};
        l.declined_round = "r1";
    });
    // The notification future is taken before the call, so a wake that happens during sign_out is
    // still seen.
    auto woken = core(*app).conn_notify.notified();
    auto answer = call("sign_out");
    EXPECT_EQ(answer.value, value(nullptr));
    EXPECT_TRUE(answer.on_ui_thread);

    // Only the token and org code are cleared; the server address, muted flag and volume survive.
    const Settings after{"https://koffie.example", std::nullopt, std::nullopt, true, 0.25f};
    EXPECT_EQ(core(*app).settings.copy(), after);
    EXPECT_EQ(load_settings(*app), after);
    EXPECT_EQ(core(*app).live.copy(), LiveState{});
    EXPECT_TRUE(woken.ready());
    // Exactly one status event, now unconfigured, followed by showing, unminimizing and focusing
    // the main window, with no tray or autostart lines in between.
    EXPECT_EQ(journal({"event", "window", "tray", "autostart"}),
              (std::vector<std::string>{
                  R"(event tiffel://status {"configured":false,"server_url":"https://koffie.example","org_code":null,)"
                  R"("default_code":null,"muted":true,"volume":0.25,"autostart":false,"version":"0.1.6","live":)"
                  R"({"connected":false,"pending":false,"unverified":false,"org":null,"me":null,"online":[],)"
                  R"("round":null,"declined_round":null}})",
                  "window main show", "window main unminimize", "window main set_focus"}));
}

TEST_F(Commands, SetMutedSavesMarksAndAnnounces) {
    EXPECT_EQ(call("set_muted", {{"muted", true}}).value, value(nullptr));
    EXPECT_TRUE(load_settings(*app).muted);
    // The tray refreshes both check items before the single status event, which gives three
    // matching lines.
    auto order = journal({"tray check", "event"});
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], "tray check mute true");
    EXPECT_EQ(order[1], "tray check autostart false");
    EXPECT_EQ(payloads(desktop::status_event).at(0).at("muted"), true);
}

// When the autostart model fails, its message becomes the error. The tray mark and a status event
// with autostart false still go out. After the failure is cleared, a second event carries
// autostart true.
TEST_F(Commands, AFailedAutostartStillUpdatesMarksAndStatusBeforeTheAnswer) {
    app->autostart_model().fail_with("kan niet");
    auto answer = call("set_autostart", {{"enabled", true}});
    EXPECT_EQ(answer.error, std::string("kan niet"));
    EXPECT_EQ(journal({"tray check autostart", "event"}),
              (std::vector<std::string>{"tray check autostart false",
                                        "event tiffel://status " + app->events().at(0).payload}));
    EXPECT_EQ(payloads(desktop::status_event).at(0).at("autostart"), false);

    app->autostart_model().fail_with(std::nullopt);
    EXPECT_EQ(call("set_autostart", {{"enabled", true}}).value, value(nullptr));
    EXPECT_EQ(payloads(desktop::status_event).at(1).at("autostart"), true);
}

TEST_F(Commands, PreviewHideAndQuit) {
    EXPECT_EQ(call("preview_cup").value, value(nullptr));
    // Preview shows the cup window and then emits a preview event with a null payload.
    EXPECT_EQ(journal({"window cup show", "event"}),
              (std::vector<std::string>{"window cup show", "event tiffel://preview null"}));
    EXPECT_EQ(call("hide_cup").value, value(nullptr));
    app->flush_ui();
    EXPECT_FALSE(app->window("cup")->visible());

    EXPECT_EQ(call("quit_app").value, value(nullptr));
    // quit_app sets the app's exit code to 0.
    EXPECT_EQ(app->exit_code(), 0);
}

}  // namespace
