// Reading and writing two server frames, ours beside nlohmann/json parsing
// and dumping the same text: a hello (30 names online, a running round) and
// a vote_count.
#include "core/server_msg.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using tiffelo::ServerMsg;

std::string hello_frame() {
    ServerMsg::Hello hello;
    hello.me = {"7f3c2a10-5b9e-4d2f-9a61-0c8e1d2b3f40", "Sanne de Vries", "sanne.devries@voorbeeld.nl",
                "Cappuccino, havermelk", true};
    hello.org = {"ABC-1234", "Kantoor Utrecht", "https://cdn.voorbeeld.nl/logo.png", std::nullopt, 42};
    const char* first[] = {"Sanne", "Jeroen", "Fatima", "Pieter", "Lotte", "Mehmet"};
    const char* last[] = {"de Vries", "Jansen", "Bakker", "El Amrani", "Visser"};
    for (int i = 0; i < 30; ++i) hello.online.push_back(std::string(first[i % 6]) + " " + last[i % 5]);
    hello.round = tiffelo::RoundStarted{"r-2024-0611-0930", "Jeroen Jansen", 1718098260000, 90, false};
    return tiffelo::write_server_msg(hello);
}

const std::string hello = hello_frame();
const std::string vote_count = R"({"type":"vote_count","round_id":"r-2024-0611-0930","yes":7,"answered":11,"online":30})";

void ours_read(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto msg = tiffelo::read_server_msg(text);
        benchmark::DoNotOptimize(msg);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ours_write(benchmark::State& state, const std::string& text) {
    auto msg = tiffelo::read_server_msg(text);
    if (!msg) return state.SkipWithError(msg.error().text().c_str());
    for (auto _ : state) {
        auto out = tiffelo::write_server_msg(*msg);
        benchmark::DoNotOptimize(out);
    }
}

void nlohmann_dump(benchmark::State& state, const std::string& text) {
    auto j = nlohmann::json::parse(text);
    for (auto _ : state) {
        auto out = j.dump();
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK_CAPTURE(ours_read, hello, hello);
BENCHMARK_CAPTURE(nlohmann_parse, hello, hello);
BENCHMARK_CAPTURE(ours_write, hello, hello);
BENCHMARK_CAPTURE(nlohmann_dump, hello, hello);
BENCHMARK_CAPTURE(ours_read, vote_count, vote_count);
BENCHMARK_CAPTURE(nlohmann_parse, vote_count, vote_count);
BENCHMARK_CAPTURE(ours_write, vote_count, vote_count);
BENCHMARK_CAPTURE(nlohmann_dump, vote_count, vote_count);

}  // namespace

BENCHMARK_MAIN();
