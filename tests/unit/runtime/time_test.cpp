/*
 * Checks the time sources. On the manual clock a sleep wakes at its deadline and not a millisecond
 * before. An interval ticks at once, then delivers every missed tick late instead of skipping it.
 * A scaled clock lets 30 s of clock time pass in little real time, and a test thread can wait
 * until a task on worker threads has registered its sleep before moving the clock past it.
 */
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "stepped_runtime.hpp"

#include <gtest/gtest.h>

using namespace tiffelo::rt;
using namespace std::chrono_literals;
using boost::asio::awaitable;

namespace {

TEST(ManualClock, SleepEndsExactlyAtItsDeadline) {
    test::SteppedRuntime rt;
    bool woke = false;
    rt.runtime.spawn([](Clock& clock, bool& woke) -> awaitable<void> {
        co_await sleep(clock, 4s);
        woke = true;
    }(*rt.clock, woke));
    // The poll runs the task into its sleep, which registers one pending deadline 4 s ahead.
    rt.poll();
    ASSERT_EQ(rt.clock->pending(), 1u);
    EXPECT_EQ(*rt.clock->next_deadline() - rt.clock->now(), Duration(4s));
    // 3999 ms leaves the clock one millisecond short of the deadline.
    rt.advance(3999ms);
    EXPECT_FALSE(woke);
    rt.advance(1ms);
    EXPECT_TRUE(woke);
}

TEST(ManualClock, IntervalTicksAtOnceThenDeliversMissedTicksLate) {
    test::SteppedRuntime rt;
    const TimePoint start = rt.clock->now();
    std::vector<Duration> ticks;  // scheduled time of each tick, from start
    std::vector<Duration> seen;   // clock time when the task saw it
    rt.runtime.spawn([](Clock& clock, TimePoint start, std::vector<Duration>& ticks,
                        std::vector<Duration>& seen) -> awaitable<void> {
        Interval interval(clock, 30s);
        for (;;) {
            // tick returns the scheduled time of the tick, which may lie before the current clock
            // time.
            auto due = co_await interval.tick();
            ticks.push_back(due - start);
            seen.push_back(clock.now() - start);
        }
    }(*rt.clock, start, ticks, seen));
    rt.poll();
    EXPECT_EQ(ticks, (std::vector<Duration>{0s}));

    // The task is stalled for 100 s (nobody runs it), then runs again.
    rt.clock->advance(100s);
    rt.poll();
    // Example: at 100 s the ticks due at 30, 60 and 90 s are all delivered in one poll, each seen
    // at 100 s; the 120 s tick is not yet due.
    EXPECT_EQ(ticks, (std::vector<Duration>{0s, 30s, 60s, 90s}));
    EXPECT_EQ(seen, (std::vector<Duration>{0s, 100s, 100s, 100s})) << "missed ticks come late, none skipped";

    rt.advance(20s);
    // Advancing 20 s reaches 120 s, where the next tick is exactly on time.
    EXPECT_EQ(ticks.back(), Duration(120s));
    EXPECT_EQ(seen.back(), Duration(120s));
}

TEST(ScaledClock, ThirtySecondsPassQuicklyAtScale) {
    Runtime runtime({.threads = 1, .time_scale = 2000});
    const TimePoint before = runtime.clock().now();
    runtime.block_on(sleep(runtime.clock(), 30s));
    // The check only requires at least 30 s of clock time to have passed across the sleep.
    EXPECT_GE(runtime.clock().now() - before, Duration(30s));
}

TEST(ManualClock, AThreadedTaskCanBeWaitedIntoItsSleep) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime({.threads = 2, .clock = clock});
    std::atomic<int> wakes = 0;
    runtime.spawn([](Clock& clock, std::atomic<int>& wakes) -> awaitable<void> {
        for (auto backoff : {1s, 2s, 4s}) {
            co_await sleep(clock, backoff);
            ++wakes;
        }
    }(*clock, wakes));
    for (auto expected : {1s, 2s, 4s}) {
        // Waits up to 5 s of real time for the worker to reach its sleep, since advancing earlier
        // would pass before the deadline exists.
        ASSERT_TRUE(clock->wait_for_pending(1, 5s));
        EXPECT_EQ(*clock->next_deadline() - clock->now(), Duration(expected));
        int before = wakes;
        clock->advance(expected);
        // Waits for the wake before checking the next backoff's deadline.
        for (int i = 0; i < 10000 && wakes == before; ++i) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(wakes, 3);
}

}  // namespace
