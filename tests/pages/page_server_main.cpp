// Serves the embedded pages over HTTP on 127.0.0.1 by the program's own rules:
// the application context built around the embedded asset table, the page
// server's answer to each path, and the context's security policy. The page tests load
// the pages from here. Prints "port N" once it listens; ends when its standard
// input closes.

#include "bundle/asset_table.hpp"
#include "bundle/context.hpp"
#include "bundle/page_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

void serve(tcp::socket socket, const tiffelo::bundle::AppContext& context) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        auto page = tiffelo::bundle::serve_page(*context.assets, context.config.security.csp,
                                                std::string(request.target()));
        http::response<http::string_body> response{static_cast<http::status>(page.status), request.version()};
        response.set(http::field::content_type, page.content_type);
        response.set(http::field::cache_control, "no-store");
        if (page.content_security_policy)
            response.set("Content-Security-Policy", *page.content_security_policy);
        response.body() = std::move(page.body);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        http::write(socket, response, ec);
        if (ec || !response.keep_alive()) return;
    }
}

}  // namespace

int main() {
    // The context the program builds at start: its asset table and its policy.
    const auto context = tiffelo::bundle::build_context(tiffelo::bundle::embedded_assets());
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::cout << "port " << acceptor.local_endpoint().port() << std::endl;

    // The test runner closes our standard input when it is done (or dies).
    std::thread([] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        std::_Exit(0);
    }).detach();

    for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        std::thread(serve, std::move(socket), std::cref(context)).detach();
    }
}
