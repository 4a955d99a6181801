#pragma once
// The asynchronous run-time (`async_workers`): one io_context run by a small
// pool of threads, tasks as C++20 coroutines, and the clock every sleep uses.

#include "runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tiffelo::rt {

struct RuntimeOptions {
    // Worker threads. 0: nobody runs the workers but poll(); for tests that
    // step the run-time by hand.
    unsigned threads = 2;
    // The clock of every sleep and interval; none: a ScaledClock on the workers
    // running `time_scale` times as fast as real time.
    std::shared_ptr<Clock> clock = nullptr;
    double time_scale = 1.0;
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    // Cancels every task still running, lets them unwind, then stops the workers.
    // The run-time stays reachable meanwhile: unwinding tasks may still use it.
    // Idempotent; the destructor calls it.
    void shutdown();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Clock& clock() { return *clock_; }
    std::shared_ptr<Clock> clock_ptr() { return clock_; }
    boost::asio::io_context& io_context() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Starts a task without waiting for it. An exception escaping it (a
    // FatalError included) ends this task only and is logged with its name.
    void spawn(boost::asio::awaitable<void> task, std::string name = "task");

    // Runs a task and waits for its result on the calling thread (never call it
    // from a worker). With 0 threads the calling thread runs the workers' queue
    // meanwhile and throws std::logic_error if the task can never finish.
    template <class T>
    T block_on(boost::asio::awaitable<T> task);

    // With 0 threads: runs ready work until none is left; the count of handlers run.
    std::size_t poll();

    // Tasks started by spawn() that have not ended yet.
    std::size_t task_count() const;

    bool on_worker_thread() const;

private:
    struct Task;
    template <class T, class Done>
    void start(boost::asio::awaitable<T> task, std::string name, Done done);
    void log_failure(const std::string& name, std::exception_ptr error) const;
    void task_ended(std::uint64_t id);

    // Declared first so it outlives the io_context: task frames that the
    // io_context destroys may still cancel their timers.
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<ScaledClock> own_clock_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    unsigned thread_count_;
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> threads_;

    mutable std::mutex tasks_mutex_;
    std::condition_variable tasks_changed_;
    std::uint64_t next_task_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks_;
};

struct Runtime::Task {
    Task(std::string n, boost::asio::strand<boost::asio::io_context::executor_type> s)
        : name(std::move(n)), strand(std::move(s)) {}
    std::string name;
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::cancellation_signal cancel;
};

// Every task, spawned or blocked on, runs on its own strand and is cancelled
// when the run-time shuts down.
template <class T, class Done>
void Runtime::start(boost::asio::awaitable<T> task, std::string name, Done done) {
    auto record = std::make_shared<Task>(std::move(name), boost::asio::make_strand(io_));
    std::uint64_t id;
    {
        std::lock_guard lock(tasks_mutex_);
        id = next_task_++;
        tasks_.emplace(id, record);
    }
    boost::asio::co_spawn(record->strand, std::move(task),
                          boost::asio::bind_cancellation_slot(
                              record->cancel.slot(), [this, id, record, done = std::move(done)](auto&&... result) mutable {
                                  done(record->name, std::forward<decltype(result)>(result)...);
                                  task_ended(id);
                              }));
}

template <class T>
T Runtime::block_on(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto done = [promise](const std::string&, std::exception_ptr error, auto... value) {
        if (error)
            promise->set_exception(error);
        else
            promise->set_value(std::move(value)...);
    };
    start(std::move(task), "block_on", std::move(done));
    if (thread_count_ == 0) {
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (poll() == 0 &&
                future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                throw std::logic_error("block_on: the task waits for something that no ready work will do");
        }
    }
    return future.get();
}

}  // namespace tiffelo::rt
