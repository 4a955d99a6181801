/*
 * Gives the integration tests three helpers: a polling wait in real time, a test CA made once per
 * process and trusted by every TLS client through SSL_CERT_FILE, and a loopback port where nothing
 * listens.
 */
#include "support.hpp"

#include <thread>

namespace tiffelo::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tiffelo::testing

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>

namespace tiffelo::testing {

const TestPki& trusted_pki() {
    static const TestPki pki = [] {
        auto made = TestPki::make();
        ::setenv("SSL_CERT_FILE", made.ca_cert.c_str(), 1);
        return made;
    }();
    return pki;
}

std::uint16_t closed_port() {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, so reading it back gives a port that was free a
    // moment ago.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

}  // namespace tiffelo::testing
