/*
 * Checks the many-sender, one-receiver channel. Messages arrive in send order, and the receiver's
 * stream ends only after every sender handle is gone and the queued messages are drained. Sending
 * fails once the receiver is gone, and concurrent senders on plain threads lose nothing. The first
 * test steps the receiving coroutine by polling the stepped run-time after each change, while the
 * last uses real worker threads.
 */
#include "runtime/channel.hpp"
#include "stepped_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tiffelo::rt;
using boost::asio::awaitable;

namespace {

// Receives until receive yields an empty optional, then marks the end; the test reads got and
// ended between polls.
awaitable<void> drain(Receiver<int>& rx, std::vector<int>& got, bool& ended) {
    while (auto m = co_await rx.receive()) got.push_back(*m);
    ended = true;
}

TEST(Channel, DeliversInOrderAndEndsWhenNoSenderIsLeft) {
    test::SteppedRuntime rt;
    auto [tx, rx] = channel<int>();
    std::vector<int> got;
    bool ended = false;
    rt.runtime.spawn(drain(rx, got, ended));
    // This first poll parks the drain task inside receive before anything is sent.
    rt.poll();
    // A copied sender counts as a second live sender, so the stream ends only when both are gone.
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
    EXPECT_TRUE(tx.send(3));
    rt.poll();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(ended);
    { auto gone = std::move(tx); }
    rt.poll();
    EXPECT_FALSE(ended) << "one sender is still there";
    EXPECT_TRUE(tx2.send(4));
    { auto gone = std::move(tx2); }
    rt.poll();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4})) << "queued messages come before the end";
    EXPECT_TRUE(ended);
}

TEST(Channel, SendingToAGoneReceiverFailsAtOnce) {
    auto [tx, rx] = channel<std::string>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // With no receiver, send refuses at once instead of queueing the message.
    EXPECT_FALSE(tx.send("late").has_value());

    auto [tx2, rx2] = channel<std::string>();
    rx2 = channel<std::string>().second;  // replacing a receiver drops the old one
    EXPECT_TRUE(tx2.is_closed());
}

TEST(Channel, ManyThreadsSendingLoseNothing) {
    Runtime runtime({.threads = 2});
    auto [tx, rx] = channel<int>();
    constexpr int per_thread = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([tx = tx, t] {
            for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(tx.send(t * per_thread + i));
        });
    { auto gone = std::move(tx); }
    // block_on runs the receive loop to its end and returns only once every sender is gone.
    auto received = runtime.block_on([](Receiver<int>& rx) -> awaitable<std::vector<int>> {
        std::vector<int> got;
        while (auto m = co_await rx.receive()) got.push_back(*m);
        co_return got;
    }(rx));
    for (auto& s : senders) s.join();
    ASSERT_EQ(received.size(), 4u * per_thread);
    // Each sender's own messages stay in order.
    std::vector<int> last(4, -1);
    // Example: with 2000 per thread, message 4003 belongs to thread 2 (4003 / 2000 = 2) and must
    // be greater than the last value seen from thread 2.
    for (int m : received) {
        EXPECT_GT(m, last[m / per_thread]);
        last[m / per_thread] = m;
    }
}

}  // namespace
