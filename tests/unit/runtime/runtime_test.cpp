/*
 * Checks task isolation and shutdown. A spawned task that ends in a fatal error or a thrown
 * exception is removed alone while the other tasks keep running. Destroying a threaded run-time
 * ends tasks still parked on a notifier, a channel receive or a one-hour sleep. The notifier and
 * channel stay usable after the run-time is gone.
 */
#include "core/fatal.hpp"
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "stepped_runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tiffelo::rt;
using namespace std::chrono_literals;
using boost::asio::awaitable;

namespace {

TEST(Runtime, AnExceptionEndsItsOwnTaskOnly) {
    test::SteppedRuntime rt;
    Notifier notifier;
    bool survivor_woke = false;
    // This task parks on a wait that only the later fire can complete.
    rt.runtime.spawn([](Notifier& n, bool& woke) -> awaitable<void> {
        co_await n.notified().wait();
        woke = true;
    }(notifier, survivor_woke), "survivor");
    rt.runtime.spawn([]() -> awaitable<void> {
        tiffelo::fatal("state() called before manage() for tiffelo_lib::Core");
        co_return;
    }(), "doomed");
    rt.runtime.spawn([]() -> awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    }(), "doomed too");
    rt.poll();
    // After one poll both throwing tasks are gone and only the survivor is counted.
    EXPECT_EQ(rt.runtime.task_count(), 1u);
    notifier.fire();
    rt.poll();
    EXPECT_TRUE(survivor_woke);
    // The survivor finished normally once woken, so no task is left.
    EXPECT_EQ(rt.runtime.task_count(), 0u);
}

TEST(Runtime, ShutdownEndsTasksThatStillWait) {
    Notifier notifier;  // outlives the run-time, as Core does
    auto [tx, rx] = channel<int>();
    {
        Runtime runtime({.threads = 2});
        runtime.spawn([](Notifier& n) -> awaitable<void> { co_await n.notified().wait(); }(notifier));
        runtime.spawn([](Receiver<int>& rx) -> awaitable<void> { co_await rx.receive(); }(rx));
        runtime.spawn([](Clock& c) -> awaitable<void> { co_await sleep(c, 1h); }(runtime.clock()));
        // Until the workers have started all three; a loaded machine may take a while.
        for (int i = 0; i < 10000 && runtime.task_count() != 3; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(runtime.task_count(), 3u);
    }
    notifier.fire();  // nobody left to wake; must not touch the dead run-time
    // The receiver was declared outside the run-time's scope and still exists, so the send is
    // accepted.
    EXPECT_TRUE(tx.send(1));
}

}  // namespace
