/*
 * Tests the events the desktop layer sends: emit_status sends a status snapshot taken at the
 * moment of the call, a failed send is ignored, and preview_cup shows the cup window before
 * sending its preview event with a null payload.
 */
#include "desktop/desktop.hpp"
#include "unit/desktop/fixture.hpp"

using namespace tiffelo;

namespace {

class Events : public test::AppFixture {
protected:
    void SetUp() override { manage_core(); }
};

TEST_F(Events, StatusCarriesTheSnapshotAsItWasWhenBuilt) {
    desktop::emit_status(*app);
    // This change comes between the two emits, so only the second payload may show muted as true.
    core(*app).settings.with([](Settings& s) { s.muted = true; });
    desktop::emit_status(*app);
    auto status = payloads(desktop::status_event);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].at("muted"), false);
    EXPECT_EQ(status[1].at("muted"), true);
    EXPECT_EQ(app->events_named(desktop::status_event).at(0).payload,
              R"({"configured":false,"server_url":"https://cup.tiffelo.app","org_code":null,"default_code":null,)"
              R"("muted":false,"volume":0.8,"autostart":false,"version":"0.1.6","live":{"connected":false,)"
              R"("pending":false,"unverified":false,"org":null,"me":null,"online":[],"round":null,"declined_round":null}})");
}

TEST_F(Events, AFailedSendIsIgnored) {
    // Every send now fails, yet the calls below must still go on, and the cup is still shown.
    app->fail_events(true);
    desktop::emit_status(*app);
    desktop::preview_cup(*app);
    app->flush_ui();
    EXPECT_TRUE(app->window("cup")->visible());
}

TEST_F(Events, PreviewShowsTheCupBeforeItsNullEvent) {
    desktop::preview_cup(*app);
    // Only journal lines with these prefixes are kept, so the comparison checks the order of the
    // window show and the event.
    auto order = journal({"event", "window cup show"});
    EXPECT_EQ(order, (std::vector<std::string>{"window cup show", "event tiffel://preview null"}));
}

}  // namespace
