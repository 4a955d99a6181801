// The organisation's server for the end-to-end test: the scripted test server
// with an organisation ABC-1234, driven line by line on standard input. The
// first look-up (the launch link's code) is answered as unknown, every later
// one with the organisation.
//
//   wait_session   wait for the client's WebSocket, greet it with hello
//                  (carrying the running round, if one runs)
//   round [ID]     start round ID (r1 when not given); it runs until finished
//   wait_vote      wait for the client's vote; prints it
//   finish [ID]    finish round ID (r1) with this user fetching
//   restart        as a restarted server: forget the running round and break
//                  off the session without a close frame
//   requests       prints the account requests received
//
// Every command answers one line: "ok ...", or "error ..." after a time-out.

#include "test_server.hpp"

#include <chrono>
#include <iostream>
#include <string>

using namespace tiffelo::testing;
using namespace std::chrono_literals;

namespace {

const std::string org =
    R"({"code":"ABC-1234","name":"Koffieclub Test","logo_url":null,"tune_url":null,"version":1})";
const std::string user =
    R"({"id":"u1","name":"Anna","email":"anna@example.org","preference":"cappuccino","email_verified":true})";

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string route_name(Route r) {
    switch (r) {
        case Route::LookupOrg: return "lookup_org";
        case Route::Register: return "register";
        case Route::UpdateProfile: return "update_profile";
        case Route::ResendVerification: return "resend_verification";
        case Route::WebSocket: return "ws";
        case Route::Other: return "other";
    }
    return "?";
}

}  // namespace

int main() {
    TestServer server;
    server.script_sequence(Route::LookupOrg,
                           {Reply{404, {{"Content-Type", "application/json"}}, R"({"error":"onbekend"})"},
                            Reply{200, {{"Content-Type", "application/json"}}, org}});
    server.script(Route::Register,
                  Reply{200,
                        {{"Content-Type", "application/json"}},
                        R"({"token":"e2e-token","user":)" + user + R"(,"org":)" + org + R"(,"pending":false})"});
    std::cout << "port " << server.port() << std::endl;

    std::shared_ptr<WsPeer> peer;
    std::size_t frames_seen = 0;
    // The running round's fields, as in round_started; empty when none runs.
    std::string running;
    bool running_voted = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        // An optional round id after the command word.
        std::string round_id = "r1";
        if (const auto space = line.find(' '); space != std::string::npos) {
            round_id = line.substr(space + 1);
            line.resize(space);
        }
        if (line == "wait_session") {
            peer = server.next_peer(30s);
            frames_seen = 0;
            if (!peer) {
                std::cout << "error no session" << std::endl;
                continue;
            }
            std::string round;
            if (!running.empty())
                round = R"(,"round":{)" + running + R"(,"you_voted":)" + (running_voted ? "true" : "false") + "}";
            peer->send_text(R"({"type":"hello","me":)" + user + R"(,"org":)" + org +
                            R"(,"online":["Anna","Bram"])" + round + "}");
            std::cout << "ok session" << std::endl;
        } else if (line == "round" && peer) {
            running = R"("round_id":")" + round_id + R"(","initiator":"Bram","deadline_ms":)" +
                      std::to_string(now_ms() + 90000) + R"(,"timeout_secs":90)";
            running_voted = false;
            peer->send_text(R"({"type":"round_started",)" + running + R"(,"you_voted":false})");
            std::cout << "ok round" << std::endl;
        } else if (line == "wait_vote" && peer) {
            std::string vote;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (vote.empty() && std::chrono::steady_clock::now() < deadline) {
                peer->wait_frames(frames_seen + 1, 500ms);
                auto frames = peer->frames();
                for (; frames_seen < frames.size(); ++frames_seen)
                    if (frames[frames_seen].data.find("\"vote\"") != std::string::npos) vote = frames[frames_seen].data;
            }
            if (!vote.empty()) running_voted = true;
            std::cout << (vote.empty() ? "error no vote" : "ok " + vote) << std::endl;
        } else if (line == "finish" && peer) {
            peer->send_text(R"({"type":"vote_count","round_id":")" + round_id + R"(","yes":2,"answered":2,"online":2})");
            peer->send_text(
                R"({"type":"round_finished","round_id":")" + round_id + R"(","fetcher":"Anna","you_fetch":true,)"
                R"("orders":[{"name":"Anna","preference":"cappuccino"},{"name":"Bram","preference":"thee"}]})");
            running.clear();
            std::cout << "ok finished" << std::endl;
        } else if (line == "restart" && peer) {
            running.clear();
            peer->break_off();
            peer.reset();
            std::cout << "ok restarted" << std::endl;
        } else if (line == "requests") {
            std::string out = "ok";
            for (const auto& r : server.requests()) out += " " + route_name(r.route) + ":" + r.method + ":" + r.target;
            std::cout << out << std::endl;
        } else {
            std::cout << "error unknown command " << line << std::endl;
        }
    }
    return 0;
}
