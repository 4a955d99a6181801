/*
 * Tests how a join code is taken from launch arguments and what happens with it. code_from_links
 * accepts a tiffelo: link, trims it and uppercases the code. handle_launch_args stores the code
 * and announces it with a status event. on_second_instance does the same and then brings up the
 * main window.
 */
#include "desktop/desktop.hpp"
#include "desktop/launch_links.hpp"
#include "unit/desktop/fixture.hpp"

using namespace tiffelo;
using V = std::vector<std::string>;

namespace {

// The scheme is matched case-insensitively, with or without "//", and surrounding whitespace and
// quotes are trimmed. The query and fragment are cut off before the path: "ABC?x#y/ZZZZ" gives
// ABC. The last path segment is the code, and it is rejected when shorter than three characters,
// as AB is.
TEST(LaunchLinks, WorkedExamples) {
    struct {
        const char* argument;
        std::optional<std::string> code;
    } cases[] = {
        {"tiffelo:ABC-1234", "ABC-1234"},
        {"TIFFELO://join/abc-1234/", "ABC-1234"},
        {"tiffelo://org/ABC-1234?ref=mail", "ABC-1234"},
        {"tiffelo:ABC-1234#top", "ABC-1234"},
        {"TiFfElO:abc", "ABC"},
        {"  \"tiffelo:xyz-9\"\t", "XYZ-9"},
        {"tiffelo:ABC?x#y/ZZZZ", "ABC"},
        {"tiffelo://a/b/AB#CDEF", std::nullopt},
        {"tiffelo:", std::nullopt},
        {"tiffelo:///", std::nullopt},
        {"tiffelo:AB", std::nullopt},
        {"ABC-1234", std::nullopt},
        {"tiffelö:ABC-1234", std::nullopt},
        {"xtiffelo:ABC-1234", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::code_from_links(V{c.argument}), c.code) << c.argument;
}

TEST(LaunchLinks, TheFirstAcceptedCodeWins) {
    // The program path, the too-short link and the plain "ABC-999" are all skipped, and the later
    // SECOND is never used.
    EXPECT_EQ(desktop::code_from_links(V{"/usr/bin/tiffelo", "tiffelo:AB", "ABC-999", "tiffelo:FIRST",
                                         "tiffelo:SECOND"}),
              "FIRST");
}

class LinkHandling : public test::AppFixture {
protected:
    void SetUp() override { manage_core(); }
};

TEST_F(LinkHandling, ACodeIsStoredAndAnnounced) {
    // The code is stored uppercased, and exactly one status event carries it as default_code.
    desktop::handle_launch_args(*app, V{"/usr/bin/tiffelo", "tiffelo:abc-1234"});
    EXPECT_EQ(core(*app).link_code.copy(), "ABC-1234");
    auto status = payloads(desktop::status_event);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].at("default_code"), "ABC-1234");
}

TEST_F(LinkHandling, NoLinkChangesNothing) {
    core(*app).link_code.set("OLD-1");
    // Neither a flag nor an empty link counts, so the old code stays and no event is sent.
    desktop::handle_launch_args(*app, V{"/usr/bin/tiffelo", "--autostart", "tiffelo:"});
    EXPECT_EQ(core(*app).link_code.copy(), "OLD-1");
    EXPECT_TRUE(app->events().empty());
}

TEST_F(LinkHandling, ASecondLaunchReplacesTheCodeThenShowsTheMainWindow) {
    core(*app).link_code.set("OLD-1");
    // The new code is announced first, then the main window is shown; the step between show and
    // focus is not checked here.
    desktop::on_second_instance(*app, V{"/usr/bin/tiffelo", "tiffelo:NEW-2"}, "/tmp");
    EXPECT_EQ(core(*app).link_code.copy(), "NEW-2");
    auto order = journal({"event", "window main"});
    ASSERT_EQ(order.size(), 4u);
    EXPECT_TRUE(order[0].starts_with("event tiffel://status "));
    EXPECT_EQ(order[1], "window main show");
    EXPECT_EQ(order[3], "window main set_focus");
}

TEST_F(LinkHandling, ASecondLaunchWithoutALinkStillShowsTheMainWindow) {
    desktop::on_second_instance(*app, V{"/usr/bin/tiffelo"}, "/tmp");
    EXPECT_EQ(core(*app).link_code.copy(), std::nullopt);
    EXPECT_EQ(journal({"event", "window main"}),
              (V{"window main show", "window main unminimize", "window main set_focus"}));
}

}  // namespace
