#pragma once
// A one-shot wake-up for one waiting coroutine: fire() may come from any thread,
// before or after the wait has started. The building block of every wait below.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tiffelo::rt::detail {

class Signal : public std::enable_shared_from_this<Signal> {
public:
    // Wakes the waiter (now or when it starts to wait). Later calls do nothing.
    void fire() { complete({}, true); }

    bool fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

    // Completes with no error once fired, or with operation_aborted when the
    // waiting task is cancelled. One wait at a time.
    template <class Token>
    auto async_wait(Token&& token) {
        using Sig = void(boost::system::error_code);
        return boost::asio::async_initiate<Token, Sig>(
            [self = shared_from_this()](auto handler) { self->start(std::move(handler)); }, token);
    }

private:
    template <class Handler>
    void start(Handler handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resume = [held, ex, slot](boost::system::error_code ec) mutable {
            boost::asio::post(ex, [held, slot, ec]() mutable {
                if (slot.is_connected()) slot.clear();
                auto h = std::move(**held);
                held->reset();
                std::move(h)(ec);
            });
        };
        std::unique_lock lock(mutex_);
        if (fired_) {
            lock.unlock();
            resume({});
            return;
        }
        resume_ = std::move(resume);
        if (slot.is_connected()) {
            std::weak_ptr<Signal> weak = shared_from_this();
            slot.assign([weak](boost::asio::cancellation_type) {
                if (auto self = weak.lock()) self->complete(boost::asio::error::operation_aborted, false);
            });
        }
    }

    void complete(boost::system::error_code ec, bool mark_fired) {
        std::function<void(boost::system::error_code)> resume;
        {
            std::lock_guard lock(mutex_);
            if (mark_fired) fired_ = true;
            resume = std::move(resume_);
            resume_ = nullptr;
        }
        if (resume) resume(ec);
    }

    mutable std::mutex mutex_;
    bool fired_ = false;
    std::function<void(boost::system::error_code)> resume_;
};

}  // namespace tiffelo::rt::detail
