// Command answers reach the page as the text our writers wrote, in the same
// form as the events: a float volume as 0.8, not as a double's digits.

#include "app_fixture.hpp"
#include "core/status.hpp"
#include "desktop/desktop.hpp"

#include <gtest/gtest.h>

namespace tiffelo::test {
namespace {

using CommandAnswers = CommandFixture;

TEST_F(CommandAnswers, GetStateAnswersTheSnapshotTextTheEventCarries) {
    struct Case {
        double set;
        std::string written;
    } cases[] = {{0.8, R"("volume":0.8)"}, {0.3, R"("volume":0.3)"}, {1.0, R"("volume":1.0)"}, {0.0, R"("volume":0.0)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        auto set = call("set_volume", {{"volume", c.set}});
        ASSERT_EQ(set.text, "null") << set.error.value_or("");
        auto answer = call("get_state");
        ASSERT_TRUE(answer.text);
        EXPECT_NE(answer.text->find(c.written), std::string::npos) << *answer.text;
        EXPECT_EQ(*answer.text, write_status_json(desktop::current_status(*app)));

        const auto before = app->events_named(desktop::status_event).size();
        app->run_on_ui([&] { desktop::emit_status(*app); });
        auto events = app->events_named(desktop::status_event);
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().payload, *answer.text);
    }
}

}  // namespace
}  // namespace tiffelo::test
