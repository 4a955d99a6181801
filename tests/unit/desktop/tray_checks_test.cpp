/*
 * Tests sync_tray_checks and set_muted. LockProbe acts as a tray check item that records each mark
 * it is given. It also records whether any Core lock was held while it was called, so the tests
 * can require the tray to be updated, and the packaged autostart state read, with no Core lock
 * held.
 */
#include "core/settings.hpp"
#include "desktop/desktop.hpp"
#include "unit/desktop/fixture.hpp"

#include <future>

using namespace tiffelo;

namespace {

// A check item that, while its mark is set, proves no lock of Core is held:
// another thread must get every lock within a second.
class LockProbe final : public shell::CheckItem {
public:
    LockProbe(std::string id, Core& core) : id_(std::move(id)), core_(core) {}
    const std::string& id() const override { return id_; }
    shell::Result<void> set_checked(bool checked) override {
        // A probe that finds a Core lock busy remembers it in held; a single busy call is enough.
        if (!locks_free(core_)) held = true;
        marks.push_back(checked);
        return {};
    }
    shell::Result<bool> is_checked() override { return marks.empty() ? false : marks.back(); }

    // Takes every Core lock in turn on another thread; finishing in time means none was held by
    // the caller.
    static bool locks_free(Core& c) {
        auto taken = std::async(std::launch::async, [&] {
            c.settings.with([](auto&) {});
            c.live.with([](auto&) {});
            c.link_code.with([](auto&) {});
            c.mute_item.with([](auto&) {});
            c.autostart_item.with([](auto&) {});
            c.server_tx.with([](auto&) {});
        });
        return taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    std::vector<bool> marks;
    bool held = false;

private:
    std::string id_;
    Core& core_;
};

class TrayChecks : public test::AppFixture {
protected:
    // Muted starts out true, so the first mute mark must come out true.
    void SetUp() override {
        Settings s;
        s.muted = true;
        manage_core(s);
        mute = std::make_shared<LockProbe>("mute", core(*app));
        autostart = std::make_shared<LockProbe>("autostart", core(*app));
    }
    void store_items() {
        core(*app).mute_item.set(mute);
        core(*app).autostart_item.set(autostart);
    }
    std::shared_ptr<LockProbe> mute, autostart;
};

TEST_F(TrayChecks, MarksFollowTheRealStateWithNoLockHeld) {
    // No items are stored yet, so the call must do nothing and must not fail.
    desktop::sync_tray_checks(*app);  // no items yet: nothing to do
    store_items();
    app->autostart_model().set_enabled(true);
    desktop::sync_tray_checks(*app);
    EXPECT_EQ(mute->marks, std::vector<bool>{true});
    EXPECT_EQ(autostart->marks, std::vector<bool>{true});
    EXPECT_FALSE(mute->held);
    EXPECT_FALSE(autostart->held);
}

TEST_F(TrayChecks, PackagedStateIsReadWithNoLockHeld) {
    store_items();
    auto fake = packaged();
    fake->state = store::StartupTaskState::EnabledByPolicy;
    bool held = false;
    // The check runs during each platform call, covering the time the packaged state is read.
    fake->on_call = [&] { held = held || !LockProbe::locks_free(core(*app)); };
    desktop::sync_tray_checks(*app);
    EXPECT_FALSE(held);
    // An EnabledByPolicy task reads as on, so the mark is true.
    EXPECT_EQ(autostart->marks, std::vector<bool>{true});
}

TEST_F(TrayChecks, SetMutedSavesThenMarksThenAnnounces) {
    // A real check item from the headless menu, so marking it shows up in the journal as "tray
    // check".
    core(*app).mute_item.set(app->create_menu({shell::CheckMenuItem{"mute", "Geluid uit"}}).value()->check_item("mute"));
    // The repeated false shows that saving, marking and announcing happen on every call, even when
    // nothing changes.
    for (bool muted : {true, false, false}) {
        app->clear_journal();
        desktop::set_muted(*app, muted);
        auto saved = load_settings(*app);
        EXPECT_EQ(saved.muted, muted);
        auto order = journal({"tray check", "event"});
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], std::string("tray check mute ") + (muted ? "true" : "false"));
        EXPECT_TRUE(order[1].starts_with("event tiffel://status ")) << order[1];
        EXPECT_EQ(payloads(desktop::status_event).back().at("muted"), muted);
    }
}

}  // namespace
