#pragma once
// A value behind its own plain mutex. Every access is a short function run
// under the lock, so no caller can keep the lock across a wait or a call out.
// A FatalError (or any exception) thrown while the lock is held poisons it:
// every later access is fatal too.

#include "core/fatal.hpp"

#include <mutex>
#include <type_traits>
#include <utility>

namespace tiffelo {

inline constexpr const char* poisoned_lock_text = "called `Result::unwrap()` on an `Err` value";

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs f(value) under the lock and returns what it returns.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        if (poisoned_) fatal(poisoned_lock_text);
        try {
            return std::forward<F>(f)(value_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        if (poisoned_) fatal(poisoned_lock_text);
        try {
            return std::forward<F>(f)(std::as_const(value_));
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    T copy() const {
        return with([](const T& v) { return v; });
    }
    void set(T value) {
        with([&](T& v) { v = std::move(value); });
    }

private:
    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    T value_{};
};

}  // namespace tiffelo
