#include "shell/gtk/plugins/plugins.hpp"
#include "shell/handover.hpp"

#include "shell/gtk/builder.hpp"
#include "shell/gtk/ui_thread.hpp"

#include <boost/json.hpp>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tiffelo::shell::gtk {
namespace {

constexpr std::size_t max_message = 1 << 20;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_un address(const std::filesystem::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

enum class Handover { Delivered, NobodyListens, Failed };

// Sends the arguments and working folder to a running instance.
Handover hand_over(const std::filesystem::path& path, const std::string& message) {
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return Handover::Failed;
    const auto a = address(path);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return (errno == ECONNREFUSED || errno == ENOENT) ? Handover::NobodyListens : Handover::Failed;
    std::size_t sent = 0;
    while (sent < message.size()) {
        const auto n = ::send(s.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return Handover::Failed;
        sent += std::size_t(n);
    }
    ::shutdown(s.fd, SHUT_WR);
    char ack = 0;  // the first instance answers once it has the message
    return ::recv(s.fd, &ack, 1, 0) == 1 ? Handover::Delivered : Handover::Failed;
}

class SingleInstance final : public Plugin {
public:
    explicit SingleInstance(SecondInstanceCallback cb) : callback_(std::move(cb)) {}
    ~SingleInstance() override {
        if (service_) {
            g_socket_service_stop(service_);
            g_object_unref(service_);
        }
    }

    std::string_view name() const override { return "single-instance"; }

    Result<void> initialize(App& app, const boost::json::value*) override {
        app_ = &app;
        const auto path = single_instance_socket(app.info().identifier);
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);

        char cwd[4096] = "";
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
        const std::string message = write_handover({process_args(), cwd});

        for (int attempt = 0; attempt < 3; ++attempt) {
            switch (hand_over(path, message)) {
            case Handover::Delivered:
                std::fflush(nullptr);
                _exit(0);
            case Handover::Failed:
                return fail(Error{"cannot reach the running instance at " + path.string()});
            case Handover::NobodyListens:
                break;
            }
            // A socket that nobody serves is left by a process that ended: take it over.
            ::unlink(path.c_str());
            if (auto r = listen(path); r) return {};
            else if (attempt == 2) return r;
        }
        return fail(Error{"cannot take the single-instance socket " + path.string()});
    }

private:
    Result<void> listen(const std::filesystem::path& path) {
        Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (s.fd < 0) return fail(Error{std::strerror(errno)});
        const auto a = address(path);
        const mode_t old = ::umask(077);  // owner only, from the start
        const int bound = ::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::umask(old);
        if (bound != 0 || ::listen(s.fd, 8) != 0) return fail(Error{std::strerror(errno)});
        GError* error = nullptr;
        GSocket* socket = g_socket_new_from_fd(s.fd, &error);
        if (!socket) {
            std::string text = error->message;
            g_error_free(error);
            return fail(Error{text});
        }
        s.fd = -1;  // the GSocket owns it now
        service_ = g_socket_service_new();
        const bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service_), socket, nullptr, &error);
        g_object_unref(socket);
        if (!added) {
            std::string text = error->message;
            g_error_free(error);
            return fail(Error{text});
        }
        g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
        g_socket_service_start(service_);
        return {};
    }

    // On the ui thread: one message from a second launch.
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        auto* self = static_cast<SingleInstance*>(data);
        GSocket* socket = g_socket_connection_get_socket(connection);
        GCredentials* creds = g_socket_get_credentials(socket, nullptr);
        const bool same_user = creds && g_credentials_get_unix_user(creds, nullptr) == ::getuid();
        if (creds) g_object_unref(creds);
        if (!same_user) return TRUE;  // only the same user's launches are obeyed
        g_socket_set_timeout(socket, 2);
        std::string message;
        char buffer[4096];
        for (;;) {
            const gssize n = g_socket_receive(socket, buffer, sizeof buffer, nullptr, nullptr);
            if (n <= 0) break;
            message.append(buffer, std::size_t(n));
            if (message.size() > max_message) return TRUE;
        }
        auto handover = read_handover(message);
        if (!handover) return TRUE;
        g_socket_send(socket, "1", 1, nullptr, nullptr);
        if (self->callback_)
            guarded([&] { self->callback_(*self->app_, std::move(handover->args), std::move(handover->cwd)); });
        return TRUE;
    }

    SecondInstanceCallback callback_;
    App* app_ = nullptr;
    GSocketService* service_ = nullptr;
};

}  // namespace

std::filesystem::path single_instance_socket(const std::string& identifier) {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/')
        return std::filesystem::path(dir) / (identifier + "-sim");
    return std::filesystem::path("/tmp") / (identifier + "-sim-" + std::to_string(::getuid()));
}

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace tiffelo::shell::gtk
