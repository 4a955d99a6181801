/*
 * Implements the two clocks. ScaledClock keeps its state in a shared Timers block: schedule()
 * creates an asio steady_timer whose pending wait owns it, while the live map holds only a weak
 * reference by id. The id's presence in that map decides whether an expiry still counts, so
 * cancel() and close() win even against a timer that has already expired. ManualClock keeps timers
 * sorted by (deadline, id); fire_one() pops the earliest under the lock and runs it unlocked, and
 * advance() and advance_to_next() repeat it up to a limit.
 */
#include "runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>

#include <vector>

namespace tiffelo::rt {

namespace asio = boost::asio;

// ---------------------------------------------------------------- ScaledClock

struct ScaledClock::Timers : std::enable_shared_from_this<Timers> {
    asio::any_io_executor executor;
    double scale;
    TimePoint real_start;
    std::mutex mutex;
    TimerId next_id = 1;
    bool closed = false;
    // Each waiting timer is owned by its own pending wait.
    std::map<TimerId, std::weak_ptr<asio::steady_timer>> live;

    TimePoint now() const {
        auto real = std::chrono::steady_clock::now() - real_start;
        // Scaled time stretches real elapsed time; e.g. at scale 4, one real second after start,
        // now() is real_start + 4s.
        if (scale == 1.0) return real_start + real;
        return real_start + std::chrono::duration_cast<Duration>(real * scale);
    }
    TimePoint real_deadline(TimePoint deadline) const {
        if (scale == 1.0) return deadline;
        // Inverse of now(): at scale 4, a deadline 8s after real_start maps to a real expiry 2s
        // after it.
        return real_start + std::chrono::duration_cast<Duration>((deadline - real_start) / scale);
    }
};

ScaledClock::ScaledClock(asio::any_io_executor executor, double scale)
    : timers_(std::make_shared<Timers>()) {
    timers_->executor = std::move(executor);
    // A zero or negative scale falls back to real time, so real_deadline never divides by zero.
    timers_->scale = scale > 0 ? scale : 1.0;
    timers_->real_start = std::chrono::steady_clock::now();
}

ScaledClock::~ScaledClock() { close(); }

void ScaledClock::close() {
    std::lock_guard lock(timers_->mutex);
    if (timers_->closed) return;
    timers_->closed = true;
    for (auto& [id, weak] : timers_->live)
        if (auto timer = weak.lock()) timer->cancel();
    timers_->live.clear();
}

TimePoint ScaledClock::now() const { return timers_->now(); }

TimerId ScaledClock::schedule(TimePoint deadline, std::function<void()> due) {
    TimerId id;
    std::shared_ptr<asio::steady_timer> timer;
    {
        std::lock_guard lock(timers_->mutex);
        id = timers_->next_id++;
        // After close() an id is still handed out, but nothing is scheduled and `due` is never
        // called.
        if (timers_->closed) return id;
        timer = std::make_shared<asio::steady_timer>(timers_->executor, timers_->real_deadline(deadline));
        timers_->live.emplace(id, timer);
    }
    // The handler holds the only strong reference to the timer, keeping it alive until the wait
    // completes, and only a weak one to Timers, so a clock destroyed meanwhile makes it return
    // without calling `due`.
    timer->async_wait([weak = std::weak_ptr<Timers>(timers_), id, timer, due = std::move(due)](
                          boost::system::error_code ec) {
        auto timers = weak.lock();
        if (!timers) return;
        {
            std::lock_guard lock(timers->mutex);
            // An id already erased by cancel() or close() means the timer was dropped, even if it
            // had expired first.
            if (timers->live.erase(id) == 0 || ec) return;  // cancelled
        }
        // Called with no lock held, as Clock requires, so `due` may schedule or cancel.
        due();
    });
    return id;
}

void ScaledClock::cancel(TimerId id) {
    std::lock_guard lock(timers_->mutex);
    auto it = timers_->live.find(id);
    if (it == timers_->live.end()) return;
    // The aborted wait finds its id gone and skips `due`.
    if (auto timer = it->second.lock()) timer->cancel();
    timers_->live.erase(it);
}

// ---------------------------------------------------------------- ManualClock

ManualClock::ManualClock() : now_(std::chrono::steady_clock::now()) {}

TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

TimerId ManualClock::schedule(TimePoint deadline, std::function<void()> due) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        // A deadline equal to now counts as due: `due` runs at once on the caller's thread,
        // outside the lock.
        if (deadline > now_) {
            timers_.emplace(std::pair{deadline, id}, std::move(due));
            // Wakes wait_for_pending().
            changed_.notify_all();
            return id;
        }
    }
    due();  // already due
    return id;
}

void ManualClock::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    // Linear scan: the map is keyed by deadline first, not by id.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            changed_.notify_all();
            return;
        }
    }
}

bool ManualClock::fire_one(TimePoint limit) {
    std::function<void()> due;
    {
        std::lock_guard lock(mutex_);
        if (timers_.empty() || timers_.begin()->first.first > limit) return false;
        auto it = timers_.begin();
        // Time only moves forward; a deadline already passed leaves now_ as it is.
        if (it->first.first > now_) now_ = it->first.first;
        due = std::move(it->second);
        timers_.erase(it);
        changed_.notify_all();
    }
    // Timers scheduled by `due` at or before the limit are fired by the same advance loop.
    due();
    return true;
}

void ManualClock::advance(Duration by) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    // E.g. now 0, timers at 3 and 7, advance(5): the timer at 3 fires with now() at 3, then the
    // loop stops before 7 and now becomes 5.
    while (fire_one(target)) {
    }
    std::lock_guard lock(mutex_);
    if (now_ < target) now_ = target;
}

bool ManualClock::advance_to_next() {
    auto next = next_deadline();
    if (!next) return false;
    // Fires every timer at that deadline, in id order, plus any that callbacks add at or before
    // it.
    while (fire_one(*next)) {
    }
    return true;
}

std::size_t ManualClock::pending() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::optional<TimePoint> ManualClock::next_deadline() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

bool ManualClock::wait_for_pending(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Waits in real time; the count is rechecked on each schedule, cancel or firing.
    return changed_.wait_for(lock, timeout, [&] { return timers_.size() >= count; });
}

}  // namespace tiffelo::rt
