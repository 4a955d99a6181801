/*
 * Sets up the process log and lets pages write to it. At initialisation the plug-in installs a
 * standard-output sink and, when the app has a log folder, a file sink that starts its file afresh
 * once past a size limit; both get the chosen level and one pattern before being handed to
 * log::set_sinks. Afterwards it answers the page command "log", writing the page's message under
 * the "webview" logger at the level the page names.
 */
#include "shell/gtk/plugins/plugins.hpp"

#include "core/log.hpp"
#include "shell/args.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <mutex>

namespace tiffelo::shell::gtk {
namespace {

// Appends to one file; once the file has grown past the limit, the next
// record starts it afresh. (spdlog's rotating sink keeps files below the
// limit and renames them; this one keeps a single file.)
class RestartingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RestartingFileSink(std::filesystem::path file, std::uintmax_t max_size)
        : file_(std::move(file)), max_size_(max_size) {}
    ~RestartingFileSink() override {
        if (out_) std::fclose(out_);
    }

protected:
    // The file is opened on the first record, creating its folder; a failed open drops that record
    // and the next record tries again.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (!out_) {
            std::error_code ec;
            std::filesystem::create_directories(file_.parent_path(), ec);
            out_ = std::fopen(file_.c_str(), "ab");
            if (!out_) return;
            // size_ starts from the position ftell reports after opening and then grows by each
            // write.
            size_ = std::uintmax_t(std::ftell(out_));
        }
        // The check comes before the write, so the record that crosses the limit still lands in
        // the old file. Example: limit 40000, size 39990, a 50-byte record brings it to 40040, and
        // only the next record truncates.
        if (size_ > max_size_) {
            // freopen with "wb" truncates and reuses the stream; if it fails out_ becomes null,
            // and the next record reopens in append mode.
            out_ = std::freopen(file_.c_str(), "wb", out_);
            size_ = 0;
            if (!out_) return;
        }
        size_ += std::fwrite(formatted.data(), 1, formatted.size(), out_);
        std::fflush(out_);  // a record is on disk even when the process ends abruptly
    }
    void flush_() override {
        if (out_) std::fflush(out_);
    }

private:
    std::filesystem::path file_;
    std::uintmax_t max_size_;
    std::FILE* out_ = nullptr;
    std::uintmax_t size_ = 0;
};

spdlog::level::level_enum level_of(std::string_view name) {
    if (name == "error") return spdlog::level::err;
    if (name == "warn") return spdlog::level::warn;
    if (name == "info") return spdlog::level::info;
    if (name == "debug") return spdlog::level::debug;
    // Any other name, "trace" or an unknown one, logs at trace.
    return spdlog::level::trace;
}

class Logging final : public Plugin {
public:
    Logging(spdlog::level::level_enum level, std::uintmax_t max) : level_(level), max_(max) {}
    std::string_view name() const override { return "log"; }

    Result<void> initialize(App& app, const boost::json::value*) override {
        std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
        // Without a log folder only standard output is used.
        if (auto dir = app.app_log_dir())
            sinks.push_back(restarting_file_sink(*dir / (app.info().product_name + ".log"), max_));
        for (auto& s : sinks) {
            s->set_level(level_);
            s->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");
        }
        log::set_sinks(std::move(sinks));
        return {};
    }

    // "log": a page's record, under the target "webview".
    bool handle(App&, std::string_view command, Invoke& call, const bundle::PluginScope*) override {
        if (command != "log") return false;
        auto level = arg_string(call, "level");
        auto message = arg_string(call, "message");
        // An argument error is rejected with its text; the command still counts as handled.
        if (!level) return call.responder->reject(level.error().text()), true;
        if (!message) return call.responder->reject(message.error().text()), true;
        // The page's text goes in as the argument of "{}", so braces in it are not read as format
        // fields.
        log::get("webview")->log(level_of(*level), "{}", *message);
        call.responder->resolve(nullptr);
        return true;
    }

private:
    spdlog::level::level_enum level_;
    std::uintmax_t max_;
};

}  // namespace

spdlog::sink_ptr restarting_file_sink(std::filesystem::path file, std::uintmax_t max_size) {
    return std::make_shared<RestartingFileSink>(std::move(file), max_size);
}

std::unique_ptr<Plugin> logging(spdlog::level::level_enum level, std::uintmax_t max_file_size) {
    return std::make_unique<Logging>(level, max_file_size);
}

}  // namespace tiffelo::shell::gtk
