#pragma once
// The result of an operation running on its own, as a branch of rt::select:
// ready once complete(), taken once.

#include "runtime/signal.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace tiffelo::net {

template <class T>
class Completion {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::shared_ptr<rt::detail::Signal> armed;
    };

public:
    // Completes the branch; callable from any thread, at most once per take().
    class Setter {
    public:
        void operator()(T value) const {
            std::shared_ptr<rt::detail::Signal> armed;
            {
                std::lock_guard lock(state_->mutex);
                state_->value.emplace(std::move(value));
                armed = std::move(state_->armed);
            }
            if (armed) armed->fire();
        }

    private:
        friend class Completion;
        explicit Setter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    Setter setter() const { return Setter(state_); }

    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }
    void arm(const std::shared_ptr<rt::detail::Signal>& signal) {
        std::unique_lock lock(state_->mutex);
        if (state_->value) {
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
    T take() {
        std::lock_guard lock(state_->mutex);
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tiffelo::net
