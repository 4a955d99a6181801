/*
 * Routes the program's log into a sink that keeps each message's logger name, level and text, next
 * to a plain standard-output sink. The constructor installs both sinks and the destructor puts
 * back standard output alone. Readers copy the stored lines under the sink's own mutex, and
 * wait_lines sleeps on a condition variable that is notified after each append.
 */
#pragma once
// Records every log line the program writes while it lives (target, level and
// text), beside the usual standard output; a test can wait for a line.

#include "core/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tiffelo::testing {

// Compares member by member so a test can EXPECT_EQ whole lines, and prints as "target [level]
// text" in gtest failure messages.
struct LogLine {
    std::string target;
    spdlog::level::level_enum level = spdlog::level::info;
    std::string text;
    friend bool operator==(const LogLine&, const LogLine&) = default;
    friend std::ostream& operator<<(std::ostream& out, const LogLine& line) {
        return out << line.target << " [" << spdlog::level::to_string_view(line.level).data() << "] " << line.text;
    }
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        log::set_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>(), sink_});
    }
    // Leaves only standard output, so any sinks that were set before the capture are not restored.
    ~LogCapture() { log::set_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>()}); }
    // Not copyable, because each copy's destructor would reset the global sinks again.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy taken under the lock, so a caller can iterate while other threads keep
    // logging.
    std::vector<LogLine> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    // The lines of one target.
    std::vector<LogLine> lines(std::string_view target) const {
        std::vector<LogLine> out;
        for (auto& line : lines())
            if (line.target == target) out.push_back(line);
        return out;
    }
    // Waits (real time, up to `timeout`) until `count` lines have been written.
    bool wait_lines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(sink_->lines_mutex);
        // The predicate is checked again after each notify and each spurious wakeup. It counts
        // lines from every target, and it returns false if `count` is not reached before the
        // timeout.
        return sink_->written.wait_for(lock, timeout, [&] { return sink_->lines.size() >= count; });
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::condition_variable written;
        std::vector<LogLine> lines;

    protected:
        // base_sink already serialises calls with its own mutex, so lines_mutex only guards
        // `lines` against readers outside spdlog. The notify comes after the lock is released, so
        // a woken waiter can take it at once.
        void sink_it_(const spdlog::details::log_msg& msg) override {
            {
                std::lock_guard lock(lines_mutex);
                lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                 std::string(msg.payload.data(), msg.payload.size())});
            }
            written.notify_all();
        }
        // Lines are stored as they arrive, so there is nothing to flush.
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace tiffelo::testing
