#pragma once
// An unbounded first-in-first-out channel with many senders and one receiver.
// Sending never waits; it fails when the receiver is gone. Receiving gives
// none once every sender is gone and the queue is empty.

#include "core/result.hpp"
#include "runtime/select.hpp"
#include "runtime/signal.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tiffelo::rt {

// The receiver is gone; the message was not queued.
struct ChannelClosed {};

namespace detail {
template <class T>
struct ChannelState {
    mutable std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<Signal> armed;

    void wake(std::unique_lock<std::mutex>& lock) {
        auto signal = std::move(armed);
        armed.reset();
        lock.unlock();
        if (signal) signal->fire();
    }
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (--state_->senders == 0) state_->wake(lock);
    }

    Result<void, ChannelClosed> send(T message) const {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) return fail(ChannelClosed{});
        state_->queue.push_back(std::move(message));
        state_->wake(lock);
        return {};
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next message; none once no sender is left and the queue is empty.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto out = co_await select(*this);
        co_return std::move(std::get<0>(out));
    }

    // The next message if one is queued.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        return message;
    }

    // No sender is left (messages may still be queued).
    bool senders_gone() const {
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

    // Branch interface.
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return !state_->queue.empty() || state_->senders == 0;
    }
    void arm(const std::shared_ptr<detail::Signal>& signal) {
        std::unique_lock lock(state_->mutex);
        state_->armed = signal;
        if (!state_->queue.empty() || state_->senders == 0) state_->wake(lock);
    }
    void disarm() {
        std::lock_guard lock(state_->mutex);
        state_->armed.reset();
    }
    std::optional<T> take() { return try_receive(); }

private:
    // Senders see the channel closed from now on; queued messages are dropped.
    void close() {
        if (!state_) return;  // moved from
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tiffelo::rt
