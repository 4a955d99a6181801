#pragma once
// Sleep and the periodic timer, on a Clock. Both are select branches.

#include "runtime/clock.hpp"
#include "runtime/select.hpp"
#include "runtime/signal.hpp"

#include <memory>
#include <optional>
#include <variant>

namespace tiffelo::rt {

// Due at a fixed point in time.
class Sleep {
public:
    Sleep(Clock& clock, Duration duration) : Sleep(clock, clock.now() + duration, at_tag{}) {}
    static Sleep until(Clock& clock, TimePoint deadline) { return Sleep(clock, deadline, at_tag{}); }
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    ~Sleep() { disarm(); }

    TimePoint deadline() const { return deadline_; }
    boost::asio::awaitable<void> wait() { co_await select(*this); }

    bool ready() const { return clock_->now() >= deadline_; }
    void arm(const std::shared_ptr<detail::Signal>& signal) {
        timer_ = clock_->schedule(deadline_, [signal] { signal->fire(); });
    }
    void disarm() {
        if (timer_) clock_->cancel(*timer_);
        timer_.reset();
    }
    std::monostate take() { return {}; }

private:
    struct at_tag {};
    Sleep(Clock& clock, TimePoint deadline, at_tag) : clock_(&clock), deadline_(deadline) {}
    Clock* clock_;
    TimePoint deadline_;
    std::optional<TimerId> timer_;
};

inline boost::asio::awaitable<void> sleep(Clock& clock, Duration duration) {
    Sleep s(clock, duration);
    co_await s.wait();
}

// Ticks at start, start + period, start + 2 * period, ... A tick that is late
// is still delivered (at once), so after a stall the missed ticks come in a burst.
class Interval {
public:
    Interval(Clock& clock, TimePoint start, Duration period)
        : clock_(&clock), next_(start), period_(period) {}
    // First tick due at once.
    Interval(Clock& clock, Duration period) : Interval(clock, clock.now(), period) {}
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;
    ~Interval() { disarm(); }

    // Waits for the next tick and gives its scheduled time.
    boost::asio::awaitable<TimePoint> tick() {
        auto out = co_await select(*this);
        co_return std::get<0>(out);
    }
    TimePoint next_tick() const { return next_; }

    bool ready() const { return clock_->now() >= next_; }
    void arm(const std::shared_ptr<detail::Signal>& signal) {
        timer_ = clock_->schedule(next_, [signal] { signal->fire(); });
    }
    void disarm() {
        if (timer_) clock_->cancel(*timer_);
        timer_.reset();
    }
    TimePoint take() {
        TimePoint due = next_;
        next_ += period_;
        return due;
    }

private:
    Clock* clock_;
    TimePoint next_;
    Duration period_;
    std::optional<TimerId> timer_;
};

}  // namespace tiffelo::rt
