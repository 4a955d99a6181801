#pragma once
// Runs a blocking call (an HTTP request) on a short-lived thread of its own and
// resumes the awaiting task with its result, so the run-time's few workers
// never block on the network. An exception of the call (a FatalError, say) is
// rethrown in the awaiting task: it ends that task, never the process.

#include "runtime/signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace tiffelo::net {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> off_thread(F work) {
    using R = std::invoke_result_t<F>;
    struct Shared {
        std::optional<R> result;
        std::exception_ptr error;
        std::shared_ptr<rt::detail::Signal> done = std::make_shared<rt::detail::Signal>();
    };
    auto shared = std::make_shared<Shared>();
    // Detached: the task may be dropped while the request still runs; the
    // thread then ends by itself within the request's time-out.
    std::thread([shared, work = std::move(work)]() mutable {
        try {
            shared->result.emplace(work());
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->done->fire();
    }).detach();
    co_await shared->done->async_wait(boost::asio::use_awaitable);
    if (shared->error) std::rethrow_exception(shared->error);
    co_return std::move(*shared->result);
}

}  // namespace tiffelo::net
