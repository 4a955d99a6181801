#pragma once
// A scripted server on 127.0.0.1 for the integration tests: the four account
// routes and /api/ws, over plain TCP or TLS. Tests script its replies and
// drive each accepted WebSocket by hand; it records what it received.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tiffelo::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A test CA and a certificate for "localhost" and 127.0.0.1 signed by it, made
// with the openssl command line in a fresh temporary folder.
struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    std::shared_ptr<void> cleanup;  // removes `dir` when the last copy goes
    // Throws when openssl fails. `names`: the certificate's subjectAltName.
    static TestPki make(const std::string& names = "DNS:localhost,IP:127.0.0.1");
};

enum class Route { LookupOrg, Register, UpdateProfile, ResendVerification, WebSocket, Other };

struct Reply {
    Reply() = default;
    Reply(int status, Headers headers = {}, std::string body = {})
        : status(status), headers(std::move(headers)), body(std::move(body)) {}
    // Reads the request and never answers.
    static Reply never() {
        Reply r;
        r.never_answer = true;
        return r;
    }
    // Sends `after` bytes of the body, then stays silent.
    static Reply stalled(int status, std::string body, std::size_t after) {
        Reply r(status, {}, std::move(body));
        r.stall_after = after;
        return r;
    }

    int status = 200;
    Headers headers;  // Content-Length is added
    std::string body;
    std::chrono::milliseconds delay{0};  // before anything is sent
    // Send the status line, the headers and this many bytes of the body, then
    // keep the connection open and silent.
    std::optional<std::size_t> stall_after;
    // Read the request and never answer.
    bool never_answer = false;
};

struct RecordedRequest {
    Route route = Route::Other;
    std::string method;
    std::string target;
    Headers headers;  // as received, in order
    std::string body;
    // First value of a header, name matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

struct Frame {
    enum class Kind { Text, Binary, Close } kind;
    std::string data;
};

// One accepted WebSocket connection. Every call waits until it is done.
class WsPeer {
public:
    virtual ~WsPeer() = default;
    virtual void send_text(std::string text) = 0;
    virtual void send_binary(std::string bytes) = 0;
    // A text frame whose payload is not UTF-8.
    virtual void send_invalid_utf8() = 0;
    virtual void send_close() = 0;
    // Closes the TCP connection without a close frame.
    virtual void break_off() = 0;
    // The frames received so far (pings and pongs of the protocol not included).
    virtual std::vector<Frame> frames() = 0;
    // Waits until at least `count` frames arrived; false on time-out.
    virtual bool wait_frames(std::size_t count, std::chrono::milliseconds timeout) = 0;
    // True once the client's side has gone (read error or close).
    virtual bool wait_gone(std::chrono::milliseconds timeout) = 0;
};

// What an accepted WebSocket does at once, without the test driving it.
enum class AfterUpgrade {
    Wait,              // nothing: the test drives it through its WsPeer
    CloseThenReset,    // sends a close frame; answers the client's close reply with a TCP reset
    CloseThenSilence,  // sends a close frame; never answers the close reply, never closes
};

class TestServer {
public:
    // Plain HTTP/WS; with a pki, HTTPS/WSS.
    explicit TestServer(const TestPki* pki = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT", or "https://localhost:PORT" with TLS.
    std::string base_url() const;
    // base_url() with ws/wss and "/api/ws".
    std::string ws_url() const;

    // The replies of a route, used in turn; the last one stays. Unscripted
    // account routes answer 404; /api/ws accepts the upgrade.
    void script(Route route, Reply reply);
    void script_sequence(Route route, std::vector<Reply> replies);
    // The reply for every GET of exactly this path (without the query); it
    // comes before the route's replies.
    void script_path(std::string path, Reply reply);
    // Refuse the next upgrades with this reply (status, headers, body; with
    // never_answer the upgrade request is left unanswered).
    void refuse_upgrades(Reply reply);
    void accept_upgrades();
    // Applies to the WebSockets accepted from now on; no WsPeer is handed out
    // for them.
    void after_upgrade(AfterUpgrade mode);
    // In the close-then modes: close replies received, and clients that then
    // closed the connection themselves.
    bool wait_close_replies(std::size_t count, std::chrono::milliseconds timeout);
    bool wait_clients_closed(std::size_t count, std::chrono::milliseconds timeout);
    // Connections accepted from now on are held and never read: a client's
    // TLS handshake or upgrade request stays unanswered.
    void stall_connections();

    std::vector<RecordedRequest> requests();
    std::vector<RecordedRequest> requests(Route route);
    bool wait_requests(Route route, std::size_t count, std::chrono::milliseconds timeout);

    // The next accepted WebSocket (in the order of acceptance); null on time-out.
    std::shared_ptr<WsPeer> next_peer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::size_t peers_accepted();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
};

}  // namespace tiffelo::testing
