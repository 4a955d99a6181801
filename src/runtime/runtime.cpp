/*
 * Runs one io_context on a pool of worker threads, kept alive by a work guard, and tracks every
 * started task in a map by id. shutdown() emits a terminal cancellation to each task on its
 * strand, waits for the tasks to end (by polling with no workers, or up to two seconds), then
 * drops the guard, stops the io_context, joins the workers and closes its own clock. A
 * thread-local pointer marks which threads currently run this run-time's work.
 */
#include "runtime/runtime.hpp"

#include "core/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

namespace tiffelo::rt {

namespace asio = boost::asio;

namespace {
// Set for good by each worker thread, and only for the duration of a call by poll().
thread_local const Runtime* current_worker = nullptr;
}

Runtime::Runtime(RuntimeOptions options) : work_(asio::make_work_guard(io_)), thread_count_(options.threads) {
    if (options.clock) {
        clock_ = std::move(options.clock);
    } else {
        // Kept as a ScaledClock so shutdown() can close it.
        own_clock_ = std::make_shared<ScaledClock>(io_.get_executor(), options.time_scale);
        clock_ = own_clock_;
    }
    for (unsigned i = 0; i < thread_count_; ++i) {
        threads_.emplace_back([this] {
            current_worker = this;
            io_.run();
        });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    // Only the first call proceeds; the destructor's call after an explicit shutdown() returns
    // here.
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard lock(tasks_mutex_);
        // Each emit is posted to the task's own strand, so it runs serialized with that task's
        // handlers.
        for (auto& [id, task] : tasks_)
            asio::post(task->strand, [task] { task->cancel.emit(asio::cancellation_type::terminal); });
    }
    // Give the tasks a moment to unwind, then stop whatever still runs.
    if (thread_count_ == 0) {
        // With no workers, the cancellations and the unwinding they cause run only here.
        while (poll() > 0) {
        }
    } else {
        std::unique_lock lock(tasks_mutex_);
        // Woken by task_ended(); tasks left after two seconds are cut off by the stop below.
        tasks_changed_.wait_for(lock, std::chrono::seconds(2), [&] { return tasks_.empty(); });
    }
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    // Done after the workers are joined, so no worker is running timer handlers while timers are
    // cancelled.
    if (own_clock_) own_clock_->close();
}

void Runtime::spawn(asio::awaitable<void> task, std::string name) {
    start(std::move(task), std::move(name),
          [this](const std::string& task_name, std::exception_ptr error) { log_failure(task_name, error); });
}

void Runtime::log_failure(const std::string& name, std::exception_ptr error) const {
    // A null error is a normal completion.
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        // Cancelled by the shutdown: not a failure.
        if (!(stopping_ && e.code() == asio::error::operation_aborted))
            log::get(log::lib)->error("task {} ended: {}", name, e.what());
    } catch (const std::exception& e) {
        log::get(log::lib)->error("task {} ended: {}", name, e.what());
    } catch (...) {
        log::get(log::lib)->error("task {} ended by an unknown exception", name);
    }
}

void Runtime::task_ended(std::uint64_t id) {
    std::lock_guard lock(tasks_mutex_);
    tasks_.erase(id);
    tasks_changed_.notify_all();
}

std::size_t Runtime::poll() {
    std::size_t total = 0;
    // Restored afterwards, so a poll nested inside another run-time's work leaves that marking
    // intact.
    const Runtime* outer = current_worker;
    current_worker = this;
    for (;;) {
        // A stopped io_context runs nothing until restarted, e.g. after shutdown() has stopped it.
        if (io_.stopped()) io_.restart();
        std::size_t n = io_.poll();
        // Repeats while handlers ran, since they may have queued more ready work.
        if (n == 0) break;
        total += n;
    }
    current_worker = outer;
    return total;
}

std::size_t Runtime::task_count() const {
    std::lock_guard lock(tasks_mutex_);
    return tasks_.size();
}

bool Runtime::on_worker_thread() const { return current_worker == this; }

}  // namespace tiffelo::rt
