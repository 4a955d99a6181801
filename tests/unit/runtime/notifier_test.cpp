/*
 * Pins down when a Notifier's wait counts as fired. A Notified handle counts from its creation, so
 * a fire completes every handle made before it, whether awaited or not, and none made after it. A
 * fire with no handles in existence is lost. The tests step the awaiting coroutines with the
 * stepped run-time, and the last one fires from a separate thread to wake tasks on three workers.
 */
#include "runtime/notifier.hpp"
#include "stepped_runtime.hpp"

#include <gtest/gtest.h>

using namespace tiffelo::rt;
using boost::asio::awaitable;

namespace {

// Awaits `wait` and counts its completion.
awaitable<void> await_and_count(Notified wait, int& done) {
    co_await wait.wait();
    ++done;
}

// The handle is made only when the coroutine first runs, that is at a poll, not at spawn.
awaitable<void> create_then_await(Notifier& notifier, int& done) {
    co_await await_and_count(notifier.notified(), done);
}

struct NotifierTest : ::testing::Test {
    test::SteppedRuntime rt;
    Notifier notifier;
};

TEST_F(NotifierTest, FiringWithNoWaiterIsLost) {
    notifier.fire();
    int done = 0;
    // The task runs only at the poll, so its handle is created after the first fire and misses it.
    rt.runtime.spawn(create_then_await(notifier, done));
    rt.poll();
    EXPECT_EQ(done, 0) << "a wait created after the firing must wait for the next one";
    notifier.fire();
    rt.poll();
    EXPECT_EQ(done, 1);
}

TEST_F(NotifierTest, WaitCountsFromCreationNotFromFirstAwait) {
    auto wait = notifier.notified();
    notifier.fire();  // the wait exists but nobody awaits it yet
    // A handle can be ready without ever having been awaited.
    EXPECT_TRUE(wait.ready());
    int done = 0;
    rt.runtime.spawn(await_and_count(std::move(wait), done));
    rt.poll();
    EXPECT_EQ(done, 1);
}

TEST_F(NotifierTest, OneFiringCompletesEveryEarlierWaitAndNoLaterOne) {
    int done = 0;
    // All three tasks create their handles during this poll, before the fire.
    for (int i = 0; i < 3; ++i) rt.runtime.spawn(create_then_await(notifier, done));
    rt.poll();
    auto unawaited = notifier.notified();
    notifier.fire();
    auto later = notifier.notified();
    rt.poll();
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(unawaited.ready());
    EXPECT_FALSE(later.ready());
}

TEST_F(NotifierTest, ReplacedWaitsCountFromTheirOwnCreation) {
    { auto dropped = notifier.notified(); }
    auto wait = notifier.notified();
    notifier.fire();
    EXPECT_TRUE(wait.ready());
    // Assigning a fresh handle drops the old one; the new one ignores every fire before its
    // creation.
    wait = notifier.notified();  // as a loop does between two attempts
    EXPECT_FALSE(wait.ready());
    notifier.fire();
    EXPECT_TRUE(wait.ready());
}

TEST(NotifierThreads, FiringFromAnotherThreadWakesWorkers) {
    Runtime runtime({.threads = 3});
    Notifier notifier;
    std::atomic<int> done = 0;
    std::vector<Notified> waits;
    // All twenty handles exist before the fire, so it must complete each one even if its worker
    // has not started awaiting yet.
    for (int i = 0; i < 20; ++i) waits.push_back(notifier.notified());
    for (auto& w : waits)
        runtime.spawn([](Notified w, std::atomic<int>& done) -> awaitable<void> {
            co_await w.wait();
            ++done;
        }(std::move(w), done));
    std::thread firing([&] { notifier.fire(); });
    firing.join();
    // Waits for up to 5000 rounds of 2 ms, about ten seconds, for the workers to finish.
    for (int i = 0; i < 5000 && done < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(done, 20);
}

}  // namespace
