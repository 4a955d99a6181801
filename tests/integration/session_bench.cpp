// Measures the live session on loopback (not a test; ctest does not run it):
//  1. for 1,000 frames, the time from the server starting to write a frame to
//     the headless shell holding its "tiffel://server" event (p50, p99);
//  2. the CPU time the whole process uses over an idle, connected minute.
// Usage: session_bench [idle seconds, default 60]

#include "net/session.hpp"
#include "support.hpp"
#include "test_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono;
using namespace tiffelo;

namespace {

constexpr int frame_count = 1000;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (idle_seconds <= 0 || idle_seconds > 600) idle_seconds = 60;

    testing::TestServer server;
    testing::TestApp t;
    auto done = std::make_shared<std::promise<bool>>();
    auto ended = done->get_future();
    auto task = [](shell::App& app, std::string url, std::shared_ptr<std::promise<bool>> done)
        -> boost::asio::awaitable<void> {
        auto session = net::run_session(app, std::move(url), "bench-token");
        auto outcome = co_await std::move(session);
        done->set_value(static_cast<bool>(outcome));
    };
    t.app->runtime().spawn(task(*t.app, server.ws_url(), done), "session");
    auto peer = server.next_peer();
    if (!peer || !peer->wait_frames(1, seconds(5))) {
        std::fprintf(stderr, "session_bench: the session did not open\n");
        return 1;
    }
    peer->send_text(
        R"({"type":"hello","me":{"id":"u1","name":"Sam","email":"s@x.nl","preference":"Thee","email_verified":true},)"
        R"("org":{"code":"ABC-1","name":"Kantoor","logo_url":null,"tune_url":null,"version":1},"online":["Sam"]})");
    if (!testing::eventually([&] { return t.core().live.copy().connected; })) return 1;

    // 1. Latency: one frame at a time; a vote_count sends only "tiffel://server".
    std::vector<double> micros;
    micros.reserve(frame_count);
    for (int i = 0; i < frame_count; ++i) {
        t.app->clear_journal();
        std::string frame =
            R"({"type":"vote_count","round_id":"r1","yes":)" + std::to_string(i % 7) + R"(,"answered":7,"online":9})";
        auto start = steady_clock::now();
        peer->send_text(std::move(frame));
        while (t.app->journal().empty()) {
            if (steady_clock::now() - start > seconds(5)) {
                std::fprintf(stderr, "session_bench: frame %d was not delivered\n", i);
                return 1;
            }
        }
        micros.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    std::printf("frames: %d, server write -> tiffel://server event: p50 %.1f us, p99 %.1f us, max %.1f us\n",
                frame_count, percentile(micros, 0.50), percentile(micros, 0.99),
                *std::max_element(micros.begin(), micros.end()));

    // 2. Idle: connected, nothing to do but the 30-second pings.
    auto pings_before = peer->frames().size();
    auto cpu_before = cpu_seconds();
    std::this_thread::sleep_for(seconds(idle_seconds));
    auto cpu_used = cpu_seconds() - cpu_before;
    std::printf("idle %d s connected: process CPU time %.3f ms (%zu pings sent meanwhile)\n", idle_seconds,
                cpu_used * 1000.0, peer->frames().size() - pings_before);

    peer->send_close();
    if (ended.wait_for(seconds(5)) != std::future_status::ready || !ended.get()) {
        std::fprintf(stderr, "session_bench: the session did not end cleanly\n");
        return 1;
    }
    return 0;
}
