#pragma once
// The run-time's time source. Every sleep and interval goes through a Clock, so
// tests can run time faster (ScaledClock) or drive it by hand (ManualClock).

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tiffelo::rt {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using TimerId = std::uint64_t;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Calls `due` once, from any thread and with no lock of the clock held,
    // when `deadline` has come (soon if it has already).
    virtual TimerId schedule(TimePoint deadline, std::function<void()> due) = 0;
    // Drops a timer that has not fired; does nothing otherwise.
    virtual void cancel(TimerId id) = 0;
};

// Steady time, optionally running `scale` times as fast as real time (scale 1
// is the real clock). Timers run on the given executor.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(boost::asio::any_io_executor executor, double scale = 1.0);
    ~ScaledClock() override;
    TimePoint now() const override;
    TimerId schedule(TimePoint deadline, std::function<void()> due) override;
    void cancel(TimerId id) override;
    // Before the executor's io_context goes: later calls do nothing.
    void close();

private:
    struct Timers;
    std::shared_ptr<Timers> timers_;
};

// Time that moves only when a test moves it. Timers fire on the thread that
// calls advance(), in deadline order.
class ManualClock final : public Clock {
public:
    ManualClock();
    TimePoint now() const override;
    TimerId schedule(TimePoint deadline, std::function<void()> due) override;
    void cancel(TimerId id) override;

    // Moves time forward by `by`, stopping at every due timer on the way (now()
    // is that timer's deadline while it fires).
    void advance(Duration by);
    // Moves time to the next deadline and fires what is due there; false when
    // no timer is scheduled.
    bool advance_to_next();

    std::size_t pending() const;
    // The earliest scheduled deadline, if any.
    std::optional<TimePoint> next_deadline() const;
    // Blocks (in real time, up to `timeout`) until at least `count` timers are
    // scheduled; false on time-out. For waiting until a task has gone to sleep.
    bool wait_for_pending(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    // Fires the earliest timer due at or before `limit`; false when there is none.
    bool fire_one(TimePoint limit);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TimePoint now_;
    TimerId next_id_ = 1;
    // (deadline, id) orders timers with equal deadlines by scheduling order.
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
};

}  // namespace tiffelo::rt
