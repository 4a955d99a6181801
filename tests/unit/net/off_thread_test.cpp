/*
 * Tests that a FatalError raised by work handed to off_thread reaches the coroutine awaiting it,
 * as if it had been raised there. A runtime with two threads runs one task that fails this way
 * next to a survivor task. The failing task's end is logged with its name, and the survivor still
 * gets its work done off the thread.
 */
#include "core/fatal.hpp"
#include "net/off_thread.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tiffelo::net {
namespace {

using boost::asio::awaitable;
using testing::LogCapture;
using testing::LogLine;

awaitable<int> fails_off_thread() {
    // fatal throws FatalError, as the catch below shows, so the work never returns a value.
    auto work = []() -> int { fatal("http client"); };
    co_return co_await off_thread(std::move(work));
}

// The work's fatal error ends the task that awaits it, as its own would: the
// process lives and the other tasks go on.
TEST(OffThread, AFatalErrorOfTheWorkEndsOnlyTheAwaitingTask) {
    LogCapture log;
    rt::Runtime runtime({.threads = 2});

    try {
        // block_on passes the task's exception on to the caller, so reaching the next line would
        // mean the error was lost.
        runtime.block_on(fails_off_thread());
        ADD_FAILURE() << "the awaiting task went on";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "http client");
    }

    // The survivor waits on this channel, so it is still suspended while the doomed task fails.
    auto [tx, rx] = rt::channel<int>();
    std::promise<int> survived;
    runtime.spawn([](rt::Receiver<int>& rx, std::promise<int>& out) -> awaitable<void> {
        auto sent = co_await rx.receive();
        auto work = [n = *sent] { return n * 2; };
        out.set_value(co_await off_thread(std::move(work)));
    }(rx, survived), "survivor");
    runtime.spawn([]() -> awaitable<void> { co_await fails_off_thread(); }(), "doomed");

    ASSERT_TRUE(log.wait_lines(1));
    // The end of a spawned task is logged once, at error level, with the task's name and the error
    // text.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"tiffelo_lib", spdlog::level::err, "task doomed ended: http client"}}));
    // Sending 21 and getting 42 back proves the runtime and off_thread still work after the
    // failure.
    ASSERT_TRUE(tx.send(21));
    auto result = survived.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 42);
}

}  // namespace
}  // namespace tiffelo::net
