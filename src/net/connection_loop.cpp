/*
 * Runs the app's single connection task and its sign-out. Each pass reads the stored connection
 * parameters. When there are none it waits on conn_notify; otherwise it runs one session to its
 * end. It then records why the session ended in the live state, tells the pages, and sleeps for a
 * back-off that doubles each time and that a notify cuts short. sign_out clears the credentials
 * and fires the same notify, so the loop goes back to waiting for parameters.
 */
#include "net/connection_loop.hpp"

#include "core/core_state.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "desktop/desktop.hpp"
#include "net/overloaded.hpp"
#include "net/session_internal.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

#include <algorithm>

namespace tiffelo::net {

boost::asio::awaitable<void> connection_loop(shell::App& app) {
    auto& state = core(app);
    // Taken once: the app may already be tearing down its run-time when this
    // task is resumed for the last time.
    rt::Clock& clock = app.runtime().clock();
    rt::Duration retry_delay = first_retry_delay;
    for (;;) {
        // The wait is created before the credentials are read, so a firing
        // that comes after the read is not missed.
        auto woken = state.conn_notify.notified();
        // No parameters means nothing to connect with, so the loop sleeps until conn_notify fires.
        auto params = state.settings.with([](const Settings& s) { return connection_params(s); });
        if (!params) {
            co_await woken.wait();
            continue;
        }

        bool pending = false;
        bool unverified = false;
        // A named awaitable: g++ 12 destroys temporaries of a co_await twice.
        auto session = run_session(app, params->ws_url, params->token, std::move(woken), clock);
        auto result = co_await std::move(session);
        if (result) {
            // A session that ended cleanly restarts the back-off at first_retry_delay.
            retry_delay = first_retry_delay;
        } else {
            bool signed_out = std::visit(
                Overloaded{
                    [&](const SessionError::Unauthorized&) {
                        log::get(log::net)->warn("token geweigerd, opnieuw aanmelden nodig");
                        // sign_out clears the token and has already told the pages, so continue
                        // skips the status and the back-off, and the next pass waits for new
                        // credentials.
                        sign_out(app);
                        return true;
                    },
                    [&](const SessionError::Pending&) {
                        pending = true;
                        // Pending and Unverified set their own delay before the sleep. Example:
                        // pending sleeps 4 s, and the delay is doubled to 8 s for the next
                        // failure.
                        retry_delay = pending_retry_delay;
                        return false;
                    },
                    [&](const SessionError::Unverified&) {
                        unverified = true;
                        retry_delay = unverified_retry_delay;
                        return false;
                    },
                    [&](const SessionError::Failed& f) {
                        log::get(log::net)->info("verbinding mislukt: {}", f.text);
                        return false;
                    },
                },
                result.error().value);
            if (signed_out) continue;
        }

        // Each time a session ends, the connection is marked down, the online list is cleared and
        // both flags are set from this ending; a clean end clears them.
        state.live.with([&](LiveState& live) {
            live.connected = false;
            live.pending = pending;
            live.unverified = unverified;
            live.online.clear();
        });
        desktop::emit_status(app);

        {
            // Made before sleeping, so a fire during the back-off ends the sleep early.
            auto wake = state.conn_notify.notified();
            rt::Sleep delay(clock, retry_delay);
            co_await rt::select(delay, wake);
        }
        // Example from a first failure: 1, 2, 4, 8, 16, 30, 30 seconds; a clean session resets the
        // delay.
        retry_delay = std::min<rt::Duration>(retry_delay * 2, max_retry_delay);
    }
}

void sign_out(shell::App& app) {
    auto& state = core(app);
    state.settings.with([&](Settings& settings) {
        settings.token.reset();
        settings.org_code.reset();
        save_settings(settings, app);
    });
    // The live state is replaced whole, so no stale user or organisation remains.
    state.live.set(LiveState{});
    state.conn_notify.fire();
    desktop::emit_status(app);
    desktop::show_main_window(app);
}

}  // namespace tiffelo::net
