#pragma once
// The pieces of the single-instance plug-in: the socket in a folder of this
// user only, the second launch's hand-over with a time-out, and the first
// instance's listener, which reads launches without blocking its main loop.
// Both ends accept only a peer of the expected user (SO_PEERCRED).

#include "shell/handover.hpp"
#include "shell/shell.hpp"

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::shell::gtk {

// Makes `dir` a folder that only `uid` can use: created with mode 0700 when
// missing, tightened to 0700 when it is `uid`'s; refused when it is a link,
// not a folder, or belongs to another user.
Result<void> make_private_folder(const std::filesystem::path& dir, uid_t uid);

// The socket for an identifier, in a folder of this user only:
// $XDG_RUNTIME_DIR/<identifier>-sim when that folder is private, else
// /tmp/<identifier>-<uid>/sim, else <cache folder>/<identifier>/sim; the
// folder is created when missing.
Result<std::filesystem::path> private_socket_path(const std::string& identifier, uid_t uid);

// How long a second launch waits for the first instance's answer, and how
// long the first waits for a launch's message.
inline constexpr std::chrono::milliseconds handover_timeout{5000};

enum class HandOver {
    Delivered,  // the first instance has the launch: this process ends with 0
    NoAnswer,   // nobody listens, a listener of another user, or no answer in time
};
// Connects to `socket`, checks that the listener runs as `uid`, sends the
// launch and waits for its answer, each step within `timeout`.
HandOver hand_over(const std::filesystem::path& socket, const Launch& launch, uid_t uid,
                   std::chrono::milliseconds timeout = handover_timeout);

// The first instance's end. Accepts on the main context of the thread that
// starts it; a launch from a peer of another user is dropped unread; a peer
// that is slow or silent is dropped after `timeout` without stalling the loop.
class LaunchListener {
public:
    using OnLaunch = std::function<void(Launch)>;
    // Binds `socket` (owner-only) and listens; a file left at the path is replaced.
    static Result<std::unique_ptr<LaunchListener>> start(const std::filesystem::path& socket, uid_t uid,
                                                         OnLaunch on_launch,
                                                         std::chrono::milliseconds timeout = handover_timeout);
    ~LaunchListener();
    LaunchListener(const LaunchListener&) = delete;
    LaunchListener& operator=(const LaunchListener&) = delete;

    // Shared with the readings in flight, which may outlive the listener.
    struct State;

private:
    explicit LaunchListener(std::shared_ptr<State> state);
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer state);

    std::shared_ptr<State> state_;
    GSocketService* service_ = nullptr;
};

// The second launch's decision, under a lock in the socket's folder so that
// launches at the same moment take turns: hand the launch over, or become the
// first instance. Null when it was handed over.
Result<std::unique_ptr<LaunchListener>> hand_over_or_listen(const std::filesystem::path& socket, const Launch& launch,
                                                            uid_t uid, LaunchListener::OnLaunch on_launch,
                                                            std::chrono::milliseconds timeout = handover_timeout);

}  // namespace tiffelo::shell::gtk
