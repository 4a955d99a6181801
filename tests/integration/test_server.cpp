#include "test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace tiffelo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// ASCII case-insensitive comparison; each char is cast to unsigned char before tolower, so bytes
// above 127 are valid arguments.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Output is discarded and any nonzero exit throws, so a missing or failing openssl stops the test
// at once.
void run(const std::string& command) {
    if (std::system((command + " > /dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

// Strips the query, then matches path and method. For example, GET /api/orgs/abc?x=1 gives
// LookupOrg, POST /api/orgs/abc/register gives Register, and any other path under /api/orgs/ gives
// Other. /api/ws is WebSocket for every method.
Route route_of(std::string_view method, std::string_view target) {
    auto path = target.substr(0, target.find('?'));
    constexpr std::string_view orgs = "/api/orgs/";
    if (path.starts_with(orgs)) {
        auto rest = path.substr(orgs.size());
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return method == "GET" ? Route::LookupOrg : Route::Other;
        if (rest.substr(slash) == "/register" && method == "POST") return Route::Register;
        return Route::Other;
    }
    if (path == "/api/me" && method == "PUT") return Route::UpdateProfile;
    if (path == "/api/me/resend-verification" && method == "POST") return Route::ResendVerification;
    if (path == "/api/ws") return Route::WebSocket;
    return Route::Other;
}

// Builds the status line and headers as text, in the given order and spelling, then always adds
// Content-Length and Connection: close. A status without a standard reason gets Unknown. For
// example, 403 with the body {"error":"nee"} gives "HTTP/1.1 403 Forbidden" and Content-Length:
// 15.
std::string raw_head(const Reply& reply) {
    auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(reason.empty() ? "Unknown" : std::string_view(reason.data(), reason.size())) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    return head;
}

}  // namespace

// The directory is named by pid and rand. cleanup is a shared_ptr holding no object whose deleter
// removes the directory, so the files stay until the last copy of the TestPki is gone;
// trusted_pki's static copy keeps its files for the whole process.
TestPki TestPki::make(const std::string& names) {
    TestPki pki;
    pki.dir = std::filesystem::temp_directory_path() /
              ("tiffelo-pki-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(pki.dir);
    pki.cleanup = std::shared_ptr<void>(nullptr, [dir = pki.dir](void*) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    auto d = pki.dir.string();
    pki.ca_cert = pki.dir / "ca.pem";
    pki.server_cert = pki.dir / "server.pem";
    pki.server_key = pki.dir / "server.key";
    // A self-signed CA, valid for two days.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Tiffelo-Test-CA -keyout " + d +
        "/ca.key -out " + d + "/ca.pem");
    // The server key and signing request, with CN=localhost.
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d + "/server.key -out " + d +
        "/server.csr");
    {
        // The extension file carries the caller's subjectAltName, which decides the host names the
        // certificate is valid for.
        std::FILE* f = std::fopen((d + "/ext.cnf").c_str(), "w");
        std::fputs(("subjectAltName=" + names + "\n").c_str(), f);
        std::fclose(f);
    }
    // Signs the server certificate with the CA and the extensions above.
    run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
    return pki;
}

// Returns the value of the first header whose name matches in any case.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

std::size_t RecordedRequest::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += iequals(h.first, name);
    return n;
}

// State shared between the test thread and the server thread. Every field from mutex down is read
// and written under mutex; io, tls and acceptor are used by the server thread after the
// constructor.
struct TestServer::Impl {
    asio::io_context io;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    // Reply queues per route; next_reply describes how they drain.
    std::map<Route, std::deque<Reply>> scripts;
    // GET replies by exact path; std::less<> lets lookups use a string_view.
    std::map<std::string, Reply, std::less<>> paths;
    // When set, every upgrade request gets this reply instead of being accepted.
    std::optional<Reply> refusal;
    std::vector<RecordedRequest> recorded;
    std::deque<std::shared_ptr<WsPeer>> new_peers;
    // Counts upgrades that completed the WebSocket handshake.
    std::size_t accepted = 0;
    AfterUpgrade after = AfterUpgrade::Wait;
    bool stall = false;
    std::size_t close_replies = 0;
    std::size_t clients_closed = 0;

    // Increments under the lock and notifies after releasing it, so woken waiters can take the
    // lock at once.
    void count(std::size_t& counter) {
        {
            std::lock_guard lock(mutex);
            ++counter;
        }
        changed.notify_all();
    }
    bool wait_count(const std::size_t& counter, std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return counter >= n; });
    }

    // Only GET requests match, on the path without its query; serve tries these before the route
    // scripts.
    std::optional<Reply> path_reply(std::string_view method, std::string_view target) {
        std::lock_guard lock(mutex);
        auto it = paths.find(target.substr(0, target.find('?')));
        if (method != "GET" || it == paths.end()) return std::nullopt;
        return it->second;
    }

    // Takes the route's queue, or else the Other queue, but a WebSocket route never falls back.
    // The last reply in a queue is never popped and repeats: a sequence [A, B] answers A, then B,
    // then B again.
    std::optional<Reply> next_reply(Route route) {
        std::lock_guard lock(mutex);
        auto it = scripts.find(route);
        if (it == scripts.end() || it->second.empty()) {
            it = scripts.find(Route::Other);
            if (route == Route::WebSocket || it == scripts.end() || it->second.empty()) return std::nullopt;
        }
        Reply reply = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return reply;
    }

    // Keeps a connection open and silent until the server stops.
    awaitable<void> hold() {
        // A 24 h timer keeps the coroutine, and whatever it holds, alive until the destructor
        // stops io.
        asio::steady_timer forever(io, std::chrono::hours(24));
        co_await forever.async_wait(use_awaitable);
    }

    awaitable<void> accept_loop();
    template <class Stream>
    awaitable<void> serve(Stream stream);
    template <class Stream>
    awaitable<void> close_then(Stream& stream, AfterUpgrade mode);
};

// Sends a close frame on the raw stream, reads the client's frames (masked)
// up to its close reply, then resets the connection or stays silent.
template <class Stream>
awaitable<void> TestServer::Impl::close_then(Stream& stream, AfterUpgrade mode) {
    static constexpr unsigned char close_frame[] = {0x88, 0x02, 0x03, 0xE8};  // FIN + close, 1000
    co_await asio::async_write(stream, asio::buffer(close_frame), use_awaitable);
    std::string in;
    char chunk[512];
    // Parses client frames in the buffer: a 2-byte header, a 2- or 8-byte extended length when the
    // length field is 126 or 127, then a 4-byte mask. Each complete frame is erased, and the parse
    // returns true once a close frame has been consumed. For example, a close with a 2-byte
    // payload needs 2 + 4 + 2 = 8 bytes.
    auto close_reply_read = [&] {
        for (;;) {
            if (in.size() < 2) return false;
            const auto b = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
            std::size_t header = 2, length = b(1) & 0x7F;
            if (length == 126) header += 2;
            if (length == 127) header += 8;
            // The extended length and the mask must both be present before the length can be read.
            if (in.size() < header + 4) return false;
            if (length >= 126) {
                length = 0;
                for (std::size_t i = 2; i < header; ++i) length = (length << 8) | b(i);
            }
            header += 4;  // the mask
            if (in.size() < header + length) return false;
            const bool close = (b(0) & 0x0F) == 0x8;
            in.erase(0, header + length);
            if (close) return true;
        }
    };
    // A read error throws out of this coroutine and ends in serve's catch.
    while (!close_reply_read()) {
        auto n = co_await stream.async_read_some(asio::buffer(chunk), use_awaitable);
        in.append(chunk, n);
    }
    count(close_replies);
    auto& socket = beast::get_lowest_layer(stream).socket();
    if (mode == AfterUpgrade::CloseThenReset) {
        // Linger on with a zero timeout makes close reset the connection instead of ending it in
        // order.
        socket.set_option(asio::socket_base::linger(true, 0));
        socket.close();
        co_return;
    }
    // Silent: wait for the client to give up and close.
    beast::error_code ec;
    while (!ec) co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(use_awaitable, ec));
    count(clients_closed);
}

// One accepted WebSocket connection. read_loop runs on the server's io thread and stores frames
// under mutex_; the test thread's send and wait methods either post to that io or wait on
// changed_.
template <class Stream>
class Peer final : public WsPeer, public std::enable_shared_from_this<Peer<Stream>> {
public:
    Peer(TestServer::Impl& server, websocket::stream<Stream> ws) : server_(server), ws_(std::move(ws)) {}

    awaitable<void> read_loop() {
        // Holding self keeps the Peer alive for the whole loop, even after the test drops its
        // pointer.
        auto self = this->shared_from_this();
        beast::flat_buffer buffer;
        for (;;) {
            beast::error_code ec;
            co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
            std::lock_guard lock(mutex_);
            if (ec) {
                // Only a clean close is recorded as a Close frame; any other error just marks the
                // peer gone.
                if (ec == websocket::error::closed) frames_.push_back({Frame::Kind::Close, ""});
                gone_ = true;
                changed_.notify_all();
                co_return;
            }
            frames_.push_back({ws_.got_text() ? Frame::Kind::Text : Frame::Kind::Binary,
                               beast::buffers_to_string(buffer.data())});
            // Emptying the buffer makes the next frame start from nothing.
            buffer.consume(buffer.size());
            changed_.notify_all();
        }
    }

    void send_text(std::string text) override { write(std::move(text), true); }
    void send_binary(std::string bytes) override { write(std::move(bytes), false); }
    void send_invalid_utf8() override { write(std::string("{\"type\":\"pong\xff\xfe\"}"), true); }
    void send_close() override {
        on_io([this]() -> awaitable<void> {
            beast::error_code ec;
            co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(use_awaitable, ec));
        });
    }
    void break_off() override {
        on_io([this]() -> awaitable<void> {
            beast::error_code ec;
            // Closes the raw socket without any close frame.
            beast::get_lowest_layer(ws_).socket().close(ec);
            co_return;
        });
    }
    std::vector<Frame> frames() override {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool wait_frames(std::size_t count, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }
    bool wait_gone(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return gone_; });
    }

private:
    void write(std::string payload, bool text) {
        on_io([this, payload = std::move(payload), text]() -> awaitable<void> {
            // Sets the opcode for this write only: text or binary.
            ws_.text(text);
            beast::error_code ec;
            co_await ws_.async_write(asio::buffer(payload), asio::redirect_error(use_awaitable, ec));
        });
    }
    template <class F>
    void on_io(F f) {
        auto self = this->shared_from_this();
        asio::co_spawn(server_.io, [self, f = std::move(f)]() -> awaitable<void> { co_await f(); },
                       asio::use_future)
            .get();
    }

    TestServer::Impl& server_;
    websocket::stream<Stream> ws_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    bool gone_ = false;
};

awaitable<void> TestServer::Impl::accept_loop() {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
        // An accept error, such as the one when io stops, ends the loop.
        if (ec) co_return;
        bool stalled;
        {
            std::lock_guard lock(mutex);
            // The flag is read for each new connection, so stall_connections affects only
            // connections accepted afterwards.
            stalled = stall;
        }
        if (stalled) {
            asio::co_spawn(
                io, [this, held = std::move(socket)]() mutable -> awaitable<void> { co_await hold(); }, asio::detached);
            continue;
        }
        if (tls) {
            beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
            asio::co_spawn(io, serve(std::move(stream)), asio::detached);
        } else {
            asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket))), asio::detached);
        }
    }
}

template <class Stream>
awaitable<void> TestServer::Impl::serve(Stream stream) {
    try {
        // The TLS handshake happens only for the SSL stream type.
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>)
            co_await stream.async_handshake(ssl::stream_base::server, use_awaitable);
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(1 << 20);
        co_await http::async_read(stream, buffer, parser, use_awaitable);
        auto request = parser.release();

        RecordedRequest record;
        record.method = std::string(request.method_string());
        record.target = std::string(request.target());
        record.route = route_of(record.method, record.target);
        // Headers are recorded in the order they arrived, with names spelled as sent.
        for (const auto& field : request)
            record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        record.body = request.body();
        auto route = record.route;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(record);
        }
        // Wakes wait_requests.
        changed.notify_all();

        // A request to /api/ws that is not an upgrade falls through to the scripted replies below.
        if (route == Route::WebSocket && websocket::is_upgrade(request)) {
            std::optional<Reply> refused;
            {
                std::lock_guard lock(mutex);
                refused = refusal;
            }
            if (refused) {
                // For a refusal, never_answer is checked before the delay; for plain replies
                // below, the delay comes first.
                if (refused->never_answer) {
                    co_await hold();
                    co_return;
                }
                if (refused->delay.count()) {
                    asio::steady_timer t(io, refused->delay);
                    co_await t.async_wait(use_awaitable);
                }
                std::string text = raw_head(*refused) + refused->body;
                co_await asio::async_write(stream, asio::buffer(text), use_awaitable);
                co_return;
            }
            websocket::stream<Stream> ws(std::move(stream));
            co_await ws.async_accept(request, use_awaitable);
            AfterUpgrade mode;
            {
                std::lock_guard lock(mutex);
                mode = after;
                // Counted only after the WebSocket handshake, so a failed TLS or upgrade leaves
                // the count unchanged.
                ++accepted;
            }
            if (mode != AfterUpgrade::Wait) {
                // close_then works on the layer beneath the WebSocket stream and writes and reads
                // raw frames itself.
                co_await close_then(ws.next_layer(), mode);
                co_return;
            }
            auto peer = std::make_shared<Peer<Stream>>(*this, std::move(ws));
            {
                std::lock_guard lock(mutex);
                new_peers.push_back(peer);
            }
            changed.notify_all();
            // serve stays here for as long as the peer's connection lives.
            co_await peer->read_loop();
            co_return;
        }

        auto by_path = path_reply(record.method, record.target);
        // A path script wins; otherwise the route's script is used, and a 404 when there is none.
        auto reply = by_path ? *by_path : next_reply(route).value_or(Reply(404));
        if (reply.delay.count()) {
            asio::steady_timer t(io, reply.delay);
            co_await t.async_wait(use_awaitable);
        }
        if (reply.never_answer) {
            co_await hold();
            co_return;
        }
        std::string text = raw_head(reply);
        // Sends the head and only the first stall_after bytes of the body, then holds; for
        // example, a body of abcdef with stall_after 2 sends the head plus ab.
        if (reply.stall_after) {
            text += reply.body.substr(0, *reply.stall_after);
            co_await asio::async_write(stream, asio::buffer(text), use_awaitable);
            co_await hold();
            co_return;
        }
        text += reply.body;
        co_await asio::async_write(stream, asio::buffer(text), use_awaitable);
        beast::error_code ec;
        // Shutting down the send side marks the end of the reply. The 200 ms wait uses
        // redirect_error, so stopping the server does not throw here.
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
        // Give the client time to read before the socket goes.
        asio::steady_timer t(io, std::chrono::milliseconds(200));
        co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
    } catch (const std::exception&) {
        // A client that went away; nothing to do.
    }
}

TestServer::TestServer(const TestPki* pki) : impl_(std::make_unique<Impl>()), tls_(pki != nullptr) {
    if (pki) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(pki->server_cert.string());
        impl_->tls->use_private_key_file(pki->server_key.string(), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

TestServer::~TestServer() {
    // Stopping io drops every pending coroutine, including held connections and peers, before the
    // thread is joined.
    impl_->io.stop();
    impl_->thread.join();
}

std::string TestServer::base_url() const {
    // TLS uses the host name localhost so it can be checked against the certificate; plain HTTP
    // uses the address.
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string TestServer::ws_url() const {
    return (tls_ ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) + "/api/ws";
}

void TestServer::script_path(std::string path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->paths.insert_or_assign(std::move(path), std::move(reply));
}

void TestServer::script(Route route, Reply reply) { script_sequence(route, {std::move(reply)}); }

void TestServer::script_sequence(Route route, std::vector<Reply> replies) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier script for the route.
    impl_->scripts[route] = std::deque<Reply>(replies.begin(), replies.end());
}

void TestServer::refuse_upgrades(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->refusal = std::move(reply);
}

void TestServer::accept_upgrades() {
    std::lock_guard lock(impl_->mutex);
    impl_->refusal.reset();
}

void TestServer::after_upgrade(AfterUpgrade mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->after = mode;
}

bool TestServer::wait_close_replies(std::size_t count, std::chrono::milliseconds timeout) {
    return impl_->wait_count(impl_->close_replies, count, timeout);
}

bool TestServer::wait_clients_closed(std::size_t count, std::chrono::milliseconds timeout) {
    return impl_->wait_count(impl_->clients_closed, count, timeout);
}

void TestServer::stall_connections() {
    std::lock_guard lock(impl_->mutex);
    impl_->stall = true;
}

std::vector<RecordedRequest> TestServer::requests() {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> TestServer::requests(Route route) {
    std::vector<RecordedRequest> out;
    // Copies the records under the lock, then filters the copy.
    for (auto& r : requests())
        if (r.route == route) out.push_back(std::move(r));
    return out;
}

bool TestServer::wait_requests(Route route, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& r : impl_->recorded) n += r.route == route;
        return n >= count;
    });
}

// Peers come out in the order they were accepted, each only once; null when none arrives in time.
std::shared_ptr<WsPeer> TestServer::next_peer(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, timeout, [&] { return !impl_->new_peers.empty(); })) return nullptr;
    auto peer = impl_->new_peers.front();
    impl_->new_peers.pop_front();
    return peer;
}

std::size_t TestServer::peers_accepted() {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

}  // namespace tiffelo::testing
