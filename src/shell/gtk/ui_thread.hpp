#pragma once
// The ui thread: the thread that built the app and runs the GTK main loop.
// Work from other threads reaches it through an idle source on the default
// main context.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace tiffelo::shell::gtk {

// Ends the process on a broken invariant: the text goes to the log and to
// standard error, the exit code is 101.
[[noreturn]] void fatal_exit(const std::string& text);

// Runs a ui-thread callback; a fatal error inside it ends the process.
void guarded(const std::function<void()>& fn);

// Records the calling thread as the ui thread.
void mark_ui_thread();
bool on_ui_thread();

// On the ui thread: runs `fn` at once. Elsewhere: queues it and returns.
void post(std::function<void()> fn);

// Queues `fn` for the ui thread even when called there (runs after the
// current callback).
void post_later(std::function<void()> fn);

// Runs `fn` on the ui thread and waits for its result.
template <class F>
auto call(F fn) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    if (on_ui_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_later([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}

}  // namespace tiffelo::shell::gtk
