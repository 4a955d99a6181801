/*
 * Provides the helpers that run before the shell exists: option lookup, leftover-file removal, and
 * a pthread with a fixed stack for building the context. The context thread is joined before
 * run_on_context_thread returns, and an exception from its work is turned into exit code 101
 * instead of crossing the thread boundary.
 */
#include "app/startup.hpp"

#include "core/fatal.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tiffelo::app {

bool has_option(const std::vector<std::string>& arguments, std::string_view option) {
    return std::ranges::find(arguments, option) != arguments.end();
}

std::vector<std::filesystem::path> leftover_paths(const std::filesystem::path& executable) {
    // replace_extension supplies the dot and drops any existing extension, so "/opt/t/tiffelo"
    // gives "/opt/t/tiffelo.old" and "app.exe" gives "app.old".
    auto with = [&](const char* extension) {
        auto p = executable;
        return p.replace_extension(extension);
    };
    return {with("old"), with("new")};
}

void remove_leftovers(const std::filesystem::path& executable) {
    for (const auto& leftover : leftover_paths(executable)) {
        // The error_code overload does not throw, so a missing or locked leftover is skipped
        // silently.
        std::error_code ignored;
        std::filesystem::remove(leftover, ignored);
    }
}

namespace {

// Lives on the caller's stack and is read after pthread_join, so the work pointer and the flag
// outlive the thread.
struct ContextJob {
    const std::function<void()>* work;
    bool failed = false;
};

void* context_main(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // Every exception is caught here, because one escaping a thread's start routine would end the
    // process without the message below.
    try {
        (*job->work)();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

}  // namespace

void run_on_context_thread(const std::function<void()>& work) {
    ContextJob job{&work};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) fatal("unable to create thread with 8MiB stack");
    const bool started = pthread_attr_setstacksize(&attr, context_stack_size) == 0 &&
                         pthread_create(&thread, &attr, context_main, &job) == 0;
    // The attributes are destroyed whether or not the thread started; pthread_create does not need
    // them once it has returned.
    pthread_attr_destroy(&attr);
    if (!started) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::fputs("the generated application context failed during its creation\n", stderr);
        std::fflush(stderr);
        std::exit(101);
    }
}

}  // namespace tiffelo::app
