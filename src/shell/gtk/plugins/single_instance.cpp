/*
 * Keeps one running instance per user and identifier through a Unix socket in a private folder. A
 * launch first takes an exclusive lock beside the socket, then tries to hand its arguments and
 * working folder to a listener already there; on a '1' acknowledgement it exits, otherwise it
 * becomes the listener. The listener accepts only peers of the same user and reads each message on
 * the GLib main loop under a size cap and a time-out before acknowledging it and running the
 * callback. Readings share State with the listener, so one ending after the listener is gone sees
 * alive false and does nothing.
 */
#include "shell/gtk/plugins/single_instance.hpp"

#include "shell/gtk/builder.hpp"
#include "shell/gtk/plugins/plugins.hpp"
#include "shell/gtk/ui_thread.hpp"

#include <boost/json.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace tiffelo::shell::gtk {
namespace {

// Cap on one launch message, 1048576 bytes; a longer message is dropped unanswered.
constexpr std::size_t max_message = 1 << 20;

// Owns a descriptor and closes it on scope exit; setting fd to -1 gives it away.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Error os_error(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

std::optional<sockaddr_un> address(const std::filesystem::path& path) {
    sockaddr_un a{};
    // sun_path must keep room for the terminating NUL that the zeroed struct supplies, so a path
    // filling the whole array is refused.
    if (path.native().size() >= sizeof a.sun_path) return std::nullopt;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.native().size());
    return a;
}

bool is_private_folder(const std::filesystem::path& dir, uid_t uid) {
    struct stat st;
    // lstat does not follow links, so a link to a private folder does not qualify; any group or
    // other permission bit disqualifies the folder.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

timeval to_timeval(std::chrono::milliseconds t) {
    // Example: 1500 ms gives 1 s and 500000 µs.
    return timeval{time_t(t.count() / 1000), suseconds_t(t.count() % 1000 * 1000)};
}

}  // namespace

// ---------------------------------------------------------------- folder

Result<void> make_private_folder(const std::filesystem::path& dir, uid_t uid) {
    // An existing entry is accepted here; the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("cannot create " + dir.string()));
    // Opened without following a link, so the checks and the change concern
    // the folder itself.
    Fd f(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd < 0) return fail(os_error(dir.string() + " is not a folder"));
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return fail(os_error("cannot read " + dir.string()));
    if (st.st_uid != uid) return fail(Error{dir.string() + " belongs to another user"});
    // A folder of this user that others can reach is narrowed to 0700 rather than refused.
    if ((st.st_mode & 077) != 0 && ::fchmod(f.fd, 0700) != 0) return fail(os_error("cannot restrict " + dir.string()));
    return {};
}

Result<std::filesystem::path> private_socket_path(const std::string& identifier, uid_t uid) {
    // A private runtime folder holds the socket directly as <identifier>-sim; otherwise a per-user
    // folder under /tmp is tried first, then one under the cache folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && is_private_folder(runtime, uid))
        return std::filesystem::path(runtime) / (identifier + "-sim");
    std::vector<std::filesystem::path> folders{std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(uid))};
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        folders.push_back(std::filesystem::path(cache) / identifier);
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        folders.push_back(std::filesystem::path(home) / ".cache" / identifier);
    Error last{"no folder for the single-instance socket"};
    // The first candidate that can be made private wins; when all fail, the last error is
    // returned.
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        auto made = make_private_folder(folder, uid);
        if (made) return folder / "sim";
        last = std::move(made).error();
    }
    return fail(std::move(last));
}

std::filesystem::path single_instance_socket(const std::string& identifier) {
    auto path = private_socket_path(identifier, ::getuid());
    if (path) return *path;
    // Falls back to the /tmp candidate path when no candidate could be prepared.
    return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::getuid())) / "sim";
}

// ---------------------------------------------------------------- second launch

HandOver hand_over(const std::filesystem::path& socket, const Launch& launch, uid_t uid,
                   std::chrono::milliseconds timeout) {
    const auto a = address(socket);
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Any failure from here on, a too-long path included, counts as no first instance, so this
    // launch goes on to listen.
    if (!a || s.fd < 0) return HandOver::NoAnswer;
    const timeval tv = to_timeval(timeout);
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) return HandOver::NoAnswer;
    // The arguments may carry a launch link's code: only our own user gets them.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != uid) return HandOver::NoAnswer;
    const std::string message = encode_launch(launch);
    // send may take only part of the message, so it loops; MSG_NOSIGNAL makes a closed peer an
    // error instead of SIGPIPE.
    for (std::size_t sent = 0; sent < message.size();) {
        const auto n = ::send(s.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return HandOver::NoAnswer;
        sent += std::size_t(n);
    }
    ::shutdown(s.fd, SHUT_WR);
    char ack = 0;  // the first instance answers once it has the whole launch
    // Anything but the single byte '1', a time-out or a close included, is NoAnswer.
    return ::recv(s.fd, &ack, 1, 0) == 1 && ack == '1' ? HandOver::Delivered : HandOver::NoAnswer;
}

// ---------------------------------------------------------------- first instance

struct LaunchListener::State {
    uid_t uid;
    OnLaunch on_launch;
    std::chrono::milliseconds timeout;
    bool alive = true;
    std::set<GCancellable*> readings;  // in flight; cancelled when the listener goes
};

namespace {

// One peer's message, read in pieces on the main loop.
struct Reading {
    Reading(std::shared_ptr<LaunchListener::State> s, GSocketConnection* c) : state(std::move(s)), connection(c) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // The shared State outlives the listener for as long as any reading holds it.
    std::shared_ptr<LaunchListener::State> state;
    GSocketConnection* connection;  // owned
    GCancellable* cancellable = g_cancellable_new();
    guint timer = 0;
    std::string message;
    char buffer[4096];

    // Removes the pending time-out, drops this reading from the in-flight set, then closes and
    // releases the connection.
    ~Reading() {
        if (timer) g_source_remove(timer);
        state->readings.erase(cancellable);
        g_object_unref(cancellable);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    }

    void read_more() {
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buffer, sizeof buffer,
                                  G_PRIORITY_DEFAULT, cancellable, on_read, this);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Reading*>(data);
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
        // Each read is appended and another one queued; end-of-file, an error, a cancel or passing
        // max_message ends the reading.
        if (n > 0 && self->message.size() + std::size_t(n) <= max_message) {
            self->message.append(self->buffer, std::size_t(n));
            self->read_more();
            return;
        }
        // The Reading deletes itself here whichever way it ends.
        std::unique_ptr<Reading> done(self);
        if (n != 0 || !self->state->alive) return;  // an error, a cancel, or too long
        auto launch = decode_launch(self->message);
        if (!launch) return;
        GSocket* socket = g_socket_connection_get_socket(self->connection);
        // The acknowledgement goes out before the callback, only once the message decoded, so the
        // second launch can exit while the callback runs.
        if (g_socket_send_with_blocking(socket, "1", 1, FALSE, nullptr, nullptr) != 1) return;
        if (self->state->on_launch) guarded([&] { self->state->on_launch(std::move(*launch)); });
    }
};

}  // namespace

LaunchListener::LaunchListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

LaunchListener::~LaunchListener() {
    state_->alive = false;
    // A copy is walked so the set may change while the readings are cancelled.
    for (auto* c : std::set<GCancellable*>(state_->readings)) g_cancellable_cancel(c);
    if (service_) {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        // Disconnecting stops on_incoming from being called with this listener's pointer after it
        // is gone.
        g_signal_handlers_disconnect_by_data(service_, this);
        g_object_unref(service_);
    }
}

Result<std::unique_ptr<LaunchListener>> LaunchListener::start(const std::filesystem::path& socket, uid_t uid,
                                                              OnLaunch on_launch, std::chrono::milliseconds timeout) {
    const auto a = address(socket);
    if (!a) return fail(Error{"the socket path is too long: " + socket.string()});
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return fail(os_error("socket"));
    // Whatever is left at the path answers nobody (the caller asked first).
    ::unlink(socket.c_str());
    const mode_t old = ::umask(077);  // owner only, from the start
    const int bound = ::bind(s.fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a);
    ::umask(old);
    if (bound != 0) return fail(os_error("cannot bind " + socket.string()));
    // Up to 16 pending connections are queued.
    if (::listen(s.fd, 16) != 0) return fail(os_error("cannot listen at " + socket.string()));
    GError* error = nullptr;
    GSocket* gsocket = g_socket_new_from_fd(s.fd, &error);
    if (!gsocket) {
        Error e{error->message};
        g_error_free(error);
        return fail(std::move(e));
    }
    s.fd = -1;  // the GSocket owns it now
    std::unique_ptr<LaunchListener> self(
        new LaunchListener(std::make_shared<State>(State{uid, std::move(on_launch), timeout, true, {}})));
    self->service_ = g_socket_service_new();
    // On failure self is destroyed on return, which stops and releases the service.
    const bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(self->service_), gsocket, nullptr, &error);
    g_object_unref(gsocket);
    if (!added) {
        Error e{error->message};
        g_error_free(error);
        return fail(std::move(e));
    }
    // The handler gets the raw listener pointer; the destructor disconnects it before the listener
    // goes.
    g_signal_connect(self->service_, "incoming", G_CALLBACK(on_incoming), self.get());
    g_socket_service_start(self->service_);
    return self;
}

gboolean LaunchListener::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    const auto& state = static_cast<LaunchListener*>(data)->state_;
    GCredentials* creds = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    // A peer whose credentials cannot be read is treated as another user.
    const bool same_user = creds && g_credentials_get_unix_user(creds, nullptr) == state->uid;
    if (creds) g_object_unref(creds);
    if (!same_user) return TRUE;  // dropped unread; the service closes it
    // The connection gets its own reference because the Reading outlives this handler and releases
    // it in its destructor.
    auto* reading = new Reading(state, G_SOCKET_CONNECTION(g_object_ref(connection)));
    state->readings.insert(reading->cancellable);
    // A peer that has not said all within the time-out is dropped.
    reading->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(state->timeout.count()), [](gpointer r) -> gboolean {
        auto* self = static_cast<Reading*>(r);
        // The timer only cancels; the pending read then ends with an error and the Reading deletes
        // itself. Clearing timer first keeps the destructor from removing a source that is already
        // finishing.
        self->timer = 0;
        g_cancellable_cancel(self->cancellable);
        return G_SOURCE_REMOVE;
    }, reading, nullptr);
    reading->read_more();
    return TRUE;
}

// ---------------------------------------------------------------- the decision

Result<std::unique_ptr<LaunchListener>> hand_over_or_listen(const std::filesystem::path& socket, const Launch& launch,
                                                            uid_t uid, LaunchListener::OnLaunch on_launch,
                                                            std::chrono::milliseconds timeout) {
    // Launches at the same moment take turns; the lock goes with the process.
    const auto lock_path = socket.string() + ".lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // If the lock file cannot be opened, the launch goes on without the lock.
    if (lock.fd >= 0) ::flock(lock.fd, LOCK_EX);
    // A delivered hand-over returns an empty pointer, meaning this launch should exit; otherwise
    // the listener starts while the lock is still held, so a racing launch waits and then finds
    // it.
    if (hand_over(socket, launch, uid, timeout) == HandOver::Delivered) return std::unique_ptr<LaunchListener>();
    return LaunchListener::start(socket, uid, std::move(on_launch), timeout);
}

// ---------------------------------------------------------------- plug-in

namespace {

class SingleInstance final : public Plugin {
public:
    explicit SingleInstance(SecondInstanceCallback cb) : callback_(std::move(cb)) {}

    std::string_view name() const override { return "single-instance"; }

    Result<void> initialize(App& app, const boost::json::value*) override {
        const uid_t uid = ::getuid();
        auto socket = private_socket_path(app.info().identifier, uid);
        if (!socket) return fail(std::move(socket).error());
        char cwd[4096] = "";
        // An unreadable working folder is handed on as empty.
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
        // The callback captures this and app by reference; the listener that calls it is held by
        // this plug-in.
        auto listener = hand_over_or_listen(*socket, Launch{process_args(), cwd}, uid, [this, &app](Launch launch) {
            if (callback_) callback_(app, std::move(launch.args), std::move(launch.cwd));
        });
        if (!listener) return fail(std::move(listener).error());
        if (!*listener) {  // handed over: this launch is done
            // _exit skips destructors and exit handlers, so stdio buffers are flushed by hand
            // first.
            std::fflush(nullptr);
            _exit(0);
        }
        listener_ = std::move(*listener);
        return {};
    }

private:
    SecondInstanceCallback callback_;
    std::unique_ptr<LaunchListener> listener_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace tiffelo::shell::gtk
