/*
 * Tests the JSON writers for LiveState, the poisoning of the Locked wrapper, and the lookup of the
 * shared Core through an app. reset_live is the text of a default LiveState; busy_live sets every
 * field so all eight keys carry values. Failures come out as FatalError, and their messages are
 * checked word for word.
 */
#include "core/core_state.hpp"
#include "shell/headless/headless_app.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace tiffelo;

constexpr const char* reset_live =
    R"({"connected":false,"pending":false,"unverified":false,"org":null,"me":null,"online":[],"round":null,"declined_round":null})";

std::string live_json(const LiveState& live) {
    std::string out;
    write_live_state(live, out);
    return out;
}

LiveState busy_live() {
    LiveState live;
    live.connected = true;
    live.unverified = true;
    // tune_url is left empty, and the expected text shows it written as null rather than left out.
    live.org = OrgInfo{"ABC-1234", "Koffie BV", "https://x/logo.png", std::nullopt, 3};
    live.me = UserInfo{"u1", "Ann", "ann@example.org", "cappuccino", true};
    live.online = {"Ann", "Bob"};
    live.round = RoundStarted{"r9", "Bob", 1700000000000, 60, false};
    live.declined_round = "r8";
    return live;
}

TEST(LiveJson, WrittenWithAllEightKeysInOrder) {
    EXPECT_EQ(live_json(LiveState{}), reset_live);
    EXPECT_EQ(live_json(busy_live()),
              R"({"connected":true,"pending":false,"unverified":true,)"
              R"("org":{"code":"ABC-1234","name":"Koffie BV","logo_url":"https://x/logo.png","tune_url":null,"version":3},)"
              R"("me":{"id":"u1","name":"Ann","email":"ann@example.org","preference":"cappuccino","email_verified":true},)"
              R"("online":["Ann","Bob"],)"
              R"("round":{"round_id":"r9","initiator":"Bob","deadline_ms":1700000000000,"timeout_secs":60,"you_voted":false},)"
              R"("declined_round":"r8"})");
}

// The entry writers give only the key, a colon and the value, with no surrounding braces.
TEST(LiveJson, EntriesCarryTheirKeys) {
    std::string out;
    write_live_entry(LiveState{}, out);
    EXPECT_EQ(out, std::string("\"live\":") + reset_live);
    out.clear();
    write_round_entry(std::nullopt, out);
    EXPECT_EQ(out, R"("round":null)");
    out.clear();
    write_online_entry({}, out);
    EXPECT_EQ(out, R"("online":[])");
}

TEST(LiveJson, NamesAreEscapedAndReadBackUnchanged) {
    LiveState live;
    // Quotes, backslashes, a tab, non-ASCII text and a control byte; only the first two escapes
    // are checked as text, and the rest by parsing back with Boost.JSON.
    live.online = {"Jan \"de Koffie\" Jansen", "back\\slash", "tab\there", "caf\u00e9 \u2615", "\x01"};
    std::string text = live_json(live);
    EXPECT_NE(text.find(R"("Jan \"de Koffie\" Jansen")"), std::string::npos);
    EXPECT_NE(text.find(R"("back\\slash")"), std::string::npos);
    auto parsed = boost::json::parse(text).as_object().at("online").as_array();
    ASSERT_EQ(parsed.size(), live.online.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i].as_string(), live.online[i]);
}

TEST(Locked, AFailureWhileHeldPoisonsTheLock) {
    Locked<int> value(1);
    // fatal throws FatalError out of with(), and the lock stays poisoned afterwards.
    EXPECT_THROW(value.with([](int&) { fatal("broken"); }), FatalError);
    try {
        value.copy();
        FAIL() << "a poisoned lock must be fatal";
    } catch (const FatalError& e) {
        // The later failure carries the unwrap message, not the "broken" text given to fatal.
        EXPECT_STREQ(e.what(), "called `Result::unwrap()` on an `Err` value");
    }
}

TEST(CoreLookup, BeforeRegistrationIsFatalWithTheTypeName) {
    shell::headless::HeadlessApp app;
    try {
        // core(app) throws until a Core is registered with manage; the message names the state
        // type.
        core(app);
        FAIL() << "lookup before manage() must be fatal";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "state() called before manage() for tiffelo_lib::Core");
    }
    app.manage(std::make_shared<Core>(Settings{}));
    // A Core made from default Settings starts with a default live state, no server_tx and a null
    // mute_item.
    EXPECT_EQ(core(app).live.copy(), LiveState{});
    EXPECT_FALSE(core(app).server_tx.copy().has_value());
    EXPECT_EQ(core(app).mute_item.copy(), nullptr);
}

}  // namespace
