/*
 * Collects every log line as "level logger text" in memory, so tests can read or search it. The
 * constructor installs its sink through log::set_sinks and the destructor clears the sinks, so one
 * instance should live at a time. lines() hands out a copy taken under a lock.
 */
#pragma once
// Collects the program's log lines ("level target text") while it lives.

#include "core/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tiffelo::testing {

class LogLines {
public:
    LogLines() : sink_(std::make_shared<Sink>()) {
        sink_->set_pattern("%l %n %v");
        log::set_sinks({sink_});
    }
    ~LogLines() { log::set_sinks({}); }

    std::vector<std::string> lines() const { return sink_->lines(); }
    bool contains(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The lines that start with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines() const {
            std::lock_guard lock(copy_mutex_);
            return lines_;
        }

    protected:
        // The formatter appends a line ending; it is trimmed so lines compare equal to plain
        // strings such as "info tiffelo_lib ...".
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            std::string line(formatted.data(), formatted.size());
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            std::lock_guard lock(copy_mutex_);
            lines_.push_back(std::move(line));
        }
        void flush_() override {}

    private:
        // base_sink holds its own mutex only around sink_it_, while lines() is called from other
        // threads without it, so this separate mutex guards the vector.
        mutable std::mutex copy_mutex_;
        std::vector<std::string> lines_;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace tiffelo::testing
