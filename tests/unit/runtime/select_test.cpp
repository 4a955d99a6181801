/*
 * Tests select over several awaitable sources; it yields a variant whose index names the winning
 * branch. When several branches are ready the winner varies from round to round. A losing branch
 * keeps its message or its fired state. A session-like loop checks that a channel, a notifier and
 * an interval used together lose no message or tick, and a race between a wait and a sleep checks
 * that the losing sleep's timer leaves the manual clock.
 */
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "stepped_runtime.hpp"

#include <gtest/gtest.h>

using namespace tiffelo::rt;
using namespace std::chrono_literals;
using boost::asio::awaitable;

namespace {

TEST(Select, ReadyBranchesWinInNoFixedOrderAndTheLosersKeepWhatTheyHold) {
    test::SteppedRuntime rt;
    int notifier_wins = 0;
    int channel_wins = 0;
    // Both branches are ready before each select, so over 200 rounds each should win more than 20
    // times; a fixed order would leave one count at zero.
    for (int round = 0; round < 200; ++round) {
        Notifier notifier;
        auto wait = notifier.notified();
        auto [tx, rx] = channel<int>();
        notifier.fire();
        ASSERT_TRUE(tx.send(round));
        // Index 0 is the notifier's wait and index 1 is the channel receive carrying the message.
        auto first = rt.runtime.block_on(select(wait, rx));
        (first.index() == 0 ? notifier_wins : channel_wins)++;
        // Whatever lost is still there.
        if (first.index() == 0) {
            EXPECT_EQ(rx.try_receive(), round);
        } else {
            EXPECT_EQ(std::get<1>(first), round);
            EXPECT_TRUE(wait.ready());
        }
    }
    EXPECT_GT(notifier_wins, 20);
    EXPECT_GT(channel_wins, 20);
}

// Selects over a message channel, a notifier and a 30 s interval until the
// notifier fires, logging what it took.
awaitable<void> session_like(Receiver<int>& rx, Notifier& notifier, Clock& clock, std::vector<std::string>& log) {
    auto stop = notifier.notified();
    Interval ping(clock, 30s);
    for (;;) {
        // Branches follow argument order: 0 stop, 1 a receive result that is empty once every
        // sender is gone, 2 an interval tick.
        auto r = co_await select(stop, rx, ping);
        switch (r.index()) {
            case 0: log.push_back("stop"); co_return;
            case 1: {
                auto m = std::get<1>(r);
                // The channel has ended, so the loop stops without logging anything.
                if (!m) co_return;
                log.push_back("msg " + std::to_string(*m));
                break;
            }
            case 2: log.push_back("ping"); break;
        }
    }
}

TEST(Select, LoopOverChannelNotifierAndIntervalLosesNothing) {
    test::SteppedRuntime rt;
    Notifier notifier;
    auto [tx, rx] = channel<int>();
    std::vector<std::string> log;
    rt.runtime.spawn(session_like(rx, notifier, *rt.clock, log));
    rt.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"ping"})) << "the first tick is due at once";

    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    // At 30 s a second tick is due along with the two queued messages; message 3 arrives before
    // the poll runs.
    rt.advance(30s);  // a tick and two messages ready together
    ASSERT_TRUE(tx.send(3));
    rt.poll();
    // Skips the first ping and removes the later ones, because ticks may fall between messages;
    // only the message order is compared.
    std::vector<std::string> rest(log.begin() + 1, log.end());
    std::erase(rest, "ping");
    EXPECT_EQ(rest, (std::vector<std::string>{"msg 1", "msg 2", "msg 3"}));
    // One ping at the start and one at 30 s.
    EXPECT_EQ(std::count(log.begin(), log.end(), "ping"), 2);

    notifier.fire();
    rt.poll();
    EXPECT_EQ(log.back(), "stop");
    EXPECT_EQ(rt.runtime.task_count(), 0u);
}

TEST(Select, SleepRacesAWaitAndLoses) {
    test::SteppedRuntime rt;
    Notifier notifier;
    std::optional<std::size_t> winner;
    rt.runtime.spawn([](Notifier& n, Clock& clock, std::optional<std::size_t>& winner) -> awaitable<void> {
        auto wait = n.notified();
        Sleep nap(clock, 4s);
        // Wait comes first, so index 0 means the notifier won.
        winner = (co_await select(wait, nap)).index();
    }(notifier, *rt.clock, winner));
    // At 3 s the 4 s sleep is not yet due and nothing has fired, so no branch has won.
    rt.advance(3s);
    EXPECT_FALSE(winner);
    notifier.fire();
    rt.poll();
    EXPECT_EQ(winner, 0u);
    EXPECT_EQ(rt.clock->pending(), 0u) << "the losing sleep's timer is dropped";
}

}  // namespace
