// The organisation's server for the first-open test: the scripted test server
// with an organisation whose logo it serves itself, driven line by line on
// standard input.
//
//   wait_session   wait for the client's WebSocket, greet it with hello
//   wait_logo      wait until the logo has been fetched
//
// Every command answers one line: "ok ...", or "error ..." after a time-out.

#include "test_server.hpp"

#include <iostream>
#include <string>

using namespace tiffelo::testing;
using namespace std::chrono_literals;

namespace {

const std::string logo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><rect width="40" height="40" fill="#e0129a"/></svg>)";
const std::string user =
    R"({"id":"u1","name":"Anna","email":"anna@example.org","preference":"cappuccino","email_verified":true})";

}  // namespace

int main() {
    TestServer server;
    server.script_path("/logo.svg", Reply{200, {{"Content-Type", "image/svg+xml"}}, logo});
    const std::string org = R"({"code":"ABC-1234","name":"Koffieclub Test","logo_url":")" + server.base_url() +
                            R"(/logo.svg","tune_url":null,"version":1})";
    std::cout << "port " << server.port() << std::endl;

    std::shared_ptr<WsPeer> peer;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "wait_session") {
            peer = server.next_peer(30s);
            if (!peer) {
                std::cout << "error no session" << std::endl;
                continue;
            }
            peer->send_text(R"({"type":"hello","me":)" + user + R"(,"org":)" + org +
                            R"(,"online":["Anna","Bram","Carla de Wit"]})");
            std::cout << "ok session" << std::endl;
        } else if (line == "wait_logo") {
            std::cout << (server.wait_requests(Route::Other, 1, 30s) ? "ok logo" : "error no logo request")
                      << std::endl;
        } else {
            std::cout << "error unknown command " << line << std::endl;
        }
    }
    return 0;
}
