#include "shell/held_events.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace tiffelo::shell {
namespace {

// Up to the bound every event is kept; past it the newest are, in order.
TEST(HeldEvents, ReleasesInOrderTheNewestUpToTheBound) {
    const struct Case {
        int sent;
        std::deque<std::string> released;
    } cases[] = {
        {0, {}},
        {2, {"e1", "e2"}},
        {3, {"e1", "e2", "e3"}},
        {5, {"e3", "e4", "e5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        HeldEvents held(3);
        for (int i = 1; i <= c.sent; ++i) held.hold("e" + std::to_string(i));
        EXPECT_EQ(held.release(), c.released);
        EXPECT_TRUE(held.release().empty()) << "released once";
    }
}

}  // namespace
}  // namespace tiffelo::shell
