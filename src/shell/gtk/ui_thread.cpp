/*
 * Records which thread is the UI thread and runs work on it through GLib's default main context,
 * turning any escaping exception into a logged, immediate exit. mark_ui_thread must run on that
 * thread first; until then the stored id is the default one, which matches no thread, so post
 * always queues.
 */
#include "shell/gtk/ui_thread.hpp"

#include "core/fatal.hpp"
#include "core/log.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <thread>

namespace tiffelo::shell::gtk {
namespace {

std::atomic<std::thread::id> ui_thread_id{};

gboolean run_once(gpointer data) {
    guarded(*static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

// Frees the heap copy of the function once its one-shot source is removed.
void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

[[noreturn]] void fatal_exit(const std::string& text) {
    log::get(log::lib)->error("{}", text);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(nullptr);
    // _exit skips destructors and atexit handlers, which is why the logs and streams are flushed
    // by hand first.
    _exit(101);
}

void guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FatalError& e) {
        fatal_exit(e.what());
    } catch (const std::exception& e) {
        fatal_exit(e.what());
    }
}

void mark_ui_thread() { ui_thread_id = std::this_thread::get_id(); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

void post(std::function<void()> fn) {
    // On the UI thread the function runs before post returns, ahead of anything already queued.
    if (on_ui_thread())
        fn();
    else
        post_later(std::move(fn));
}

void post_later(std::function<void()> fn) {
    // An idle source of default priority keeps the order of the posts.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace tiffelo::shell::gtk
