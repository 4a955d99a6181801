#include "net/session.hpp"

#include "core/core_state.hpp"
#include "core/log.hpp"
#include "core/server_msg.hpp"
#include "net/completion.hpp"
#include "net/header_value.hpp"
#include "net/server_messages.hpp"
#include "net/session_internal.hpp"
#include "net/web_url.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <chrono>

namespace tiffelo::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using Outcome = Result<void, SessionError>;

constexpr std::string_view ping_text = R"({"type":"ping"})";
constexpr auto ping_period = std::chrono::seconds(30);

Outcome failed(std::string text) { return fail(SessionError{SessionError::Failed{std::move(text)}}); }

Outcome classify_refusal(const websocket::response_type& response) {
    switch (response.result_int()) {
    case 401: return fail(SessionError{SessionError::Unauthorized{}});
    case 403: {
        auto reason = response.find("x-tiffel-reason");
        if (reason != response.end() && reason->value() == "unverified")
            return fail(SessionError{SessionError::Unverified{}});
        return fail(SessionError{SessionError::Pending{}});
    }
    default:
        return failed("HTTP error: " + std::to_string(response.result_int()) + " " +
                      std::string(response.reason()));
    }
}

struct Target {
    WebUrl url;
    std::string bearer;
    std::string host_header() const {
        return url.port ? url.host + ":" + std::to_string(*url.port) : url.host;
    }
};

// The socket of the connection, whatever layers stand above it.
template <class Ws>
void close_socket(Ws& ws) {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
}

// Name resolution, TCP, TLS for wss, then the opening handshake. Checks
// `abandoned` after every step: a session that stopped waiting for it must
// not go on connecting.
template <class Ws>
awaitable<Outcome> open_connection(std::shared_ptr<Ws> ws, Target target, SessionLimits limits,
                                   std::shared_ptr<std::atomic<bool>> abandoned) {
    // Named locals throughout: g++ 12 destroys temporaries of a co_await
    // expression twice.
    beast::error_code ec;
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    const auto host = target.url.host_for_connect();
    const auto port = std::to_string(target.url.effective_port());
    auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return failed("IO error: " + ec.message());
    if (*abandoned) co_return Outcome{};
    auto& stream = beast::get_lowest_layer(*ws);
    stream.expires_after(limits.step);
    co_await stream.async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return failed("IO error: " + ec.message());
    if (*abandoned) co_return Outcome{};

    if constexpr (std::is_same_v<Ws, TlsWs>) {
        auto& tls = ws->next_layer();
        beast::error_code not_ip;
        asio::ip::make_address(host, not_ip);
        if (not_ip && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
            co_return failed("TLS error: server name not accepted");
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification(host));
        stream.expires_after(limits.step);
        co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return failed("TLS error: " + ec.message());
        if (*abandoned) co_return Outcome{};
    }

    // The upgrade is timed by the WebSocket layer itself; the session, once
    // open, by nothing.
    stream.expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = limits.step;
    ws->set_option(timeouts);

    // The request carries `authorization` and nothing else of ours.
    ws->set_option(websocket::stream_base::decorator([bearer = target.bearer](websocket::request_type& request) {
        request.erase(http::field::user_agent);
        request.set(http::field::authorization, bearer);
    }));
    ws->auto_fragment(false);
    websocket::response_type response;
    const auto host_header = target.host_header();
    const auto request_target = target.url.target();
    co_await ws->async_handshake(response, host_header, request_target, asio::redirect_error(use_awaitable, ec));
    if (ec == websocket::error::upgrade_declined) co_return classify_refusal(response);
    if (ec) co_return failed("WebSocket protocol error: " + ec.message());
    co_return Outcome{};
}

struct Frame {
    beast::error_code error;
    bool text = false;
    std::string data;
    bool close = false;  // the server's close frame was read
};

// The next incoming message, read in the background; a select branch.
//
// A close frame is reported as soon as it has been read: the session has
// then ended with success, whatever the TCP layer does next. The read goes
// on by itself to send the close reply and wait for the server to close;
// finish_closing() bounds that wait.
template <class Ws>
class FrameReader {
    // Touched only on the session's strand.
    struct Closing {
        bool seen = false;
        std::optional<asio::steady_timer> limit;
    };

public:
    explicit FrameReader(std::shared_ptr<Ws> ws) : ws_(std::move(ws)) {
        ws_->control_callback([closing = closing_, done = done_.setter()](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close || closing->seen) return;
            closing->seen = true;
            done(Frame{{}, false, {}, true});
        });
    }

    void start() {
        auto ws = ws_;
        auto buffer = buffer_;
        ws_->async_read(*buffer_, [ws, buffer, closing = closing_, done = done_.setter()](beast::error_code ec,
                                                                                            std::size_t) {
            if (closing->seen) {  // the closing handshake is over, one way or another
                if (closing->limit) closing->limit->cancel();
                return;
            }
            Frame frame{ec, !ec && ws->got_text(), ec ? std::string() : beast::buffers_to_string(buffer->data())};
            buffer->consume(buffer->size());
            done(std::move(frame));
        });
    }

    bool closing() const { return closing_->seen; }

    // After a close frame: the socket goes at the latest after `limit`, also
    // when the server never answers the close reply.
    void finish_closing(std::chrono::steady_clock::duration limit) {
        auto& timer = closing_->limit.emplace(ws_->get_executor(), limit);
        timer.async_wait([ws = ws_](beast::error_code ec) {
            if (ec != asio::error::operation_aborted) close_socket(*ws);
        });
    }

    bool ready() const { return done_.ready(); }
    void arm(const std::shared_ptr<rt::detail::Signal>& signal) { done_.arm(signal); }
    void disarm() { done_.disarm(); }
    Frame take() { return done_.take(); }

private:
    std::shared_ptr<Ws> ws_;
    std::shared_ptr<beast::flat_buffer> buffer_ = std::make_shared<beast::flat_buffer>();
    std::shared_ptr<Closing> closing_ = std::make_shared<Closing>();
    Completion<Frame> done_;
};

// Writes one text frame and waits until it is flushed.
template <class Ws>
awaitable<beast::error_code> write_text(Ws& ws, std::string_view text) {
    beast::error_code ec;
    ws.text(true);
    co_await ws.async_write(asio::buffer(text.data(), text.size()), asio::redirect_error(use_awaitable, ec));
    co_return ec;
}

// The open session's loop: one event a round, chosen by rt::select.
template <class Ws>
awaitable<Outcome> session_loop(shell::App& app, rt::Clock& clock, Ws& ws, FrameReader<Ws>& reader,
                                rt::Receiver<ClientMsg>& queue, rt::Notified& notified, rt::Notified& stopped) {
    rt::Interval ping(clock, ping_period);
    reader.start();
    for (;;) {
        auto event = co_await rt::select(queue, reader, ping, notified, stopped);
        switch (event.index()) {
        case 0: {
            auto& msg = std::get<0>(event);
            if (!msg) co_return Outcome{};  // no sender left
            const auto text = write_client_msg(*msg);
            if (auto ec = co_await write_text(ws, text)) co_return failed("IO error: " + ec.message());
            break;
        }
        case 1: {
            auto& frame = std::get<1>(event);
            if (frame.close || frame.error == websocket::error::closed) co_return Outcome{};
            if (frame.error) co_return failed("IO error: " + frame.error.message());
            if (frame.text) {
                auto msg = read_server_msg(frame.data);
                if (msg)
                    handle_server_msg(app, std::move(*msg));
                else
                    log::get(log::net)->warn("onbekend bericht: {}", msg.error().text());
            }
            reader.start();
            break;
        }
        case 2:
            if (co_await write_text(ws, ping_text)) co_return Outcome{};
            break;
        case 3:
        case 4:
            co_return Outcome{};
        }
    }
}

// Runs on the session's strand: every operation on the stream starts there.
template <class Ws>
awaitable<Outcome> session_on_strand(shell::App& app, rt::Clock& clock, std::shared_ptr<Ws> ws, Target target,
                                     SessionLimits limits, rt::Notified notified, rt::Notified stopped) {
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    Completion<Outcome> opened;
    auto executor = co_await asio::this_coro::executor;
    auto opening = open_connection(ws, target, limits, abandoned);
    asio::co_spawn(executor, std::move(opening),
                   [done = opened.setter()](std::exception_ptr error, Outcome outcome) {
                       done(error ? failed("IO error: connection attempt failed") : std::move(outcome));
                   });
    auto first = co_await rt::select(opened, notified, stopped);
    if (first.index() != 0) {  // woken (or stopped) while connecting
        *abandoned = true;
        close_socket(*ws);
        co_return Outcome{};
    }
    if (auto& outcome = std::get<0>(first); !outcome) co_return std::move(outcome);

    auto& state = core(app);
    auto [sender, queue] = rt::channel<ClientMsg>();
    state.server_tx.with([&](std::optional<rt::Sender<ClientMsg>>& tx) { tx = std::move(sender); });
    log::get(log::net)->info("verbonden met server");

    FrameReader<Ws> reader(ws);
    auto outcome = co_await session_loop(app, clock, *ws, reader, queue, notified, stopped);

    state.server_tx.with([](std::optional<rt::Sender<ClientMsg>>& tx) { tx.reset(); });
    if (reader.closing())
        reader.finish_closing(limits.step);
    else
        close_socket(*ws);
    co_return outcome;
}

struct Ended {
    std::exception_ptr error;
    Outcome outcome;
};

// Runs the session's body on its strand and waits for it. Not co_await on a
// nested co_spawn: cancelling the task must not reach into the strand (Asio
// 1.81 can use the spawn's state after it is gone), so a cancelled task stops
// the body itself and waits for it to end before it unwinds.
template <class Ws>
awaitable<Outcome> run_on_strand(shell::App& app, rt::Clock& clock, Strand strand, std::shared_ptr<Ws> ws,
                                 Target target, SessionLimits limits, rt::Notified notified) {
    rt::Notifier stop;
    Completion<Ended> ended;
    auto body = session_on_strand(app, clock, std::move(ws), std::move(target), limits, std::move(notified),
                                  stop.notified());
    asio::co_spawn(strand, std::move(body), [done = ended.setter()](std::exception_ptr error, Outcome outcome) {
        done(Ended{error, std::move(outcome)});
    });
    std::exception_ptr cancelled;
    try {
        auto first = co_await rt::select(ended);
        auto result = std::move(std::get<0>(first));
        if (result.error) std::rethrow_exception(result.error);
        co_return std::move(result.outcome);
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
        cancelled = std::current_exception();
    }
    stop.fire();
    co_await asio::this_coro::reset_cancellation_state();
    co_await rt::select(ended);
    std::rethrow_exception(cancelled);
}

}  // namespace

awaitable<Result<void, SessionError>> run_session(shell::App& app, std::string url, std::string token,
                                                  rt::Notified notified, rt::Clock& clock, SessionLimits limits) {
    auto parsed = parse_web_url(url);
    if (!parsed) co_return failed("URL error: " + url + " is not a valid URL");
    auto bearer = "Bearer " + token;
    if (!is_header_value(bearer)) co_return fail(SessionError{SessionError::Unauthorized{}});
    if (parsed->scheme != "ws" && parsed->scheme != "wss")
        co_return failed("URL error: URL scheme not supported");

    Target target{std::move(*parsed), std::move(bearer)};
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    if (target.url.scheme == "ws") {
        auto ws = std::make_shared<PlainWs>(strand);
        auto session = run_on_strand(app, clock, strand, ws, std::move(target), limits, std::move(notified));
        auto outcome = co_await std::move(session);
        co_return outcome;
    }
    struct Tls {
        ssl::context context{ssl::context::tls_client};
        std::optional<TlsWs> ws;
    };
    auto tls = std::make_shared<Tls>();
    beast::error_code ec;
    tls->context.set_default_verify_paths(ec);  // the system's roots, or SSL_CERT_FILE / SSL_CERT_DIR
    tls->ws.emplace(strand, tls->context);
    std::shared_ptr<TlsWs> ws(tls, &*tls->ws);
    auto session = run_on_strand(app, clock, strand, ws, std::move(target), limits, std::move(notified));
    auto outcome = co_await std::move(session);
    co_return outcome;
}

awaitable<Result<void, SessionError>> run_session(shell::App& app, std::string url, std::string token) {
    auto woken = core(app).conn_notify.notified();
    auto session = run_session(app, std::move(url), std::move(token), std::move(woken), app.runtime().clock());
    auto outcome = co_await std::move(session);
    co_return outcome;
}

Result<void, NotConnected> send_to_server(shell::App& app, ClientMsg msg) {
    return core(app).server_tx.with([&](std::optional<rt::Sender<ClientMsg>>& tx) -> Result<void, NotConnected> {
        if (!tx || !tx->send(std::move(msg))) return fail(NotConnected{});
        return {};
    });
}

}  // namespace tiffelo::net
