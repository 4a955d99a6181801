#pragma once
// A notifier that wakes every current waiter. A wait counts from its creation
// (notified()), not from its first co_await; a firing completes every wait
// created before it that has not completed yet; nothing is stored, so a firing
// with no waiter is lost and a wait created after it waits for the next one.

#include "runtime/select.hpp"
#include "runtime/signal.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace tiffelo::rt {

class Notifier;

// One wait on a Notifier. Move-only; a select branch; stays complete once fired.
class Notified {
public:
    Notified(Notified&&) noexcept = default;
    Notified& operator=(Notified&& other) noexcept {
        if (this != &other) {
            unregister();
            registry_ = std::move(other.registry_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Notified(const Notified&) = delete;
    Notified& operator=(const Notified&) = delete;
    ~Notified() { unregister(); }

    // Completes at the first firing after this wait was created (at once if
    // that has happened already).
    boost::asio::awaitable<void> wait() { co_await select(*this); }

    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->fired;
    }
    void arm(const std::shared_ptr<detail::Signal>& signal) {
        std::unique_lock lock(state_->mutex);
        if (state_->fired) {
            lock.unlock();
            signal->fire();
            return;
        }
        state_->armed = signal;
    }
    void disarm() {
        std::lock_guard lock(state_->mutex);
        state_->armed.reset();
    }
    std::monostate take() { return {}; }

private:
    friend class Notifier;
    struct State {
        mutable std::mutex mutex;
        bool fired = false;
        std::shared_ptr<detail::Signal> armed;
    };
    struct Registry {
        std::mutex mutex;
        std::vector<std::shared_ptr<State>> pending;
    };
    Notified(std::shared_ptr<Registry> registry, std::shared_ptr<State> state)
        : registry_(std::move(registry)), state_(std::move(state)) {}
    void unregister();

    std::shared_ptr<Registry> registry_;
    std::shared_ptr<State> state_;
};

class Notifier {
public:
    Notifier() : registry_(std::make_shared<Notified::Registry>()) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // A new wait; it counts from now.
    Notified notified() {
        auto state = std::make_shared<Notified::State>();
        std::lock_guard lock(registry_->mutex);
        registry_->pending.push_back(state);
        return Notified(registry_, std::move(state));
    }

    // Completes every wait created before now that is still pending, all together.
    void fire() {
        std::vector<std::shared_ptr<Notified::State>> pending;
        {
            std::lock_guard lock(registry_->mutex);
            pending.swap(registry_->pending);
        }
        for (auto& state : pending) {
            std::shared_ptr<detail::Signal> armed;
            {
                std::lock_guard lock(state->mutex);
                state->fired = true;
                armed = std::move(state->armed);
            }
            if (armed) armed->fire();
        }
    }

private:
    std::shared_ptr<Notified::Registry> registry_;
};

inline void Notified::unregister() {
    if (!registry_) return;  // moved from
    std::lock_guard lock(registry_->mutex);
    std::erase(registry_->pending, state_);
}

}  // namespace tiffelo::rt
