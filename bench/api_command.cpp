/*
 * Measures what answering API requests costs the game, on a server built in memory with every
 * player slot filled. One benchmark calls api_run directly on a prepared request, with no HTTP
 * involved. The other starts the status server, lets client threads send real requests over HTTP,
 * and times run_frame on the benchmark's own thread. Both silence stdout while measuring and
 * restore it before their results are printed.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/api.h"
#include "admin/credentials.h"
#include "admin/status_server.h"
#include "client/http_client.h"
#include "core/main_loop.h"
#include "core/server.h"

// The HTTP API's cost to the game thread: one call run between frames (the
// console's status with 32 players, and the players' list), and the frame
// work time while a client polls the API ten times a second.

namespace {

std::unique_ptr<Server> make_game() {
    auto s = std::make_unique<Server>();
    s->net.ban_list = "/nonexistent/banlist.txt";
    s->net.admin_list = "/nonexistent/adminlist.txt";
    edit_window_allocate(s->world);
    edit_window_reset(s->world);
    map_generate(s->world, 5);
    map_index_columns(s->world);
    world_init(s->world);
    install_mode_hooks(s->game, 0);
    s->game.hooks.on_reset(*s);
    for (int i = 0; i < kMaxPlayers; ++i) {
        Player& p = s->game.players[i];
        p.in_use = 1;
        p.id = i;
        p.team = i % 2;
        p.alive = 1;
        std::snprintf(p.name, sizeof p.name, "player%d", i);
    }
    // Set by hand because the loop above fills the slots directly, without any player joining.
    s->net.player_count = kMaxPlayers;
    return s;
}

// The console line each call shows goes to /dev/null while measuring.
struct QuietStdout {
    // This initializer runs before the constructor body, so it duplicates the real stdout before
    // descriptor 1 is redirected.
    int saved = dup(1);
    QuietStdout() {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // Text still buffered must be flushed while descriptor 1 is /dev/null, or it would appear
        // on the restored stdout.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_ApiCall(benchmark::State& state) {
    auto s = make_game();
    auto call = std::make_unique<ApiCall>();
    call->kind = state.range(0) == 0 ? ApiKind::Console : ApiKind::Players;
    std::snprintf(call->line, sizeof call->line, "status");
    std::snprintf(call->credential, sizeof call->credential, "ops");
    std::snprintf(call->address, sizeof call->address, "127.0.0.1");
    QuietStdout quiet;
    for (auto _ : state) {
        api_run(*s, *call);
        benchmark::DoNotOptimize(call->output_length);
    }
    state.SetLabel(state.range(0) == 0 ? "console status, 32 players" : "players JSON, 32 players");
}
BENCHMARK(BM_ApiCall)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Frames at 60 a second for ten seconds, each timed from start to end, with
// `pollers` clients each sending POST /api/console {"line": "status"} every
// 100 ms.
void BM_FrameWorkWhileApiPolled(benchmark::State& state) {
    const int pollers = static_cast<int>(state.range(0));
    auto s = make_game();
    char secret[kSecretTextSize];
    credential_add(s->admin.credentials, "ops", secret);
    s->admin.credentials_version += 1;
    s->status.any_port = true;
    status_start(*s, "bench");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> answered{0};
    std::vector<std::thread> threads;
    const std::string bearer = std::string("Authorization: Bearer ") + secret;
    for (int i = 0; i < pollers; ++i) {
        // The threads hold references to this function's locals, so they must be joined before it
        // returns.
        threads.emplace_back([&] {
            HttpClient http(s->status.bound_port);
            while (!stop) {
                // Taken before the send, so the request's own time is part of the 100 ms. A slower
                // answer makes the next request start at once, with no catching up on missed ones.
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                auto r = http.send("POST", "/api/console", {bearer}, R"({"line": "status"})");
                if (r && r->status == 200) ++answered;
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::vector<double> frames;
    frames.reserve(600);
    {
        QuietStdout quiet;
        for (auto _ : state) {
            frames.clear();
            auto next = std::chrono::steady_clock::now();
            for (int f = 0; f < 600; ++f) {
                // Steps from the previous deadline, not from the current time, so wake-up delays
                // do not add up over the 600 frames.
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
                const auto t0 = std::chrono::steady_clock::now();
                s->clock.server_clock += 1.0 / 60.0;
                run_frame(*s);
                const auto t1 = std::chrono::steady_clock::now();
                frames.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        }
        stop = true;
        for (auto& t : threads) t.join();
    }
    status_stop(*s);
    std::sort(frames.begin(), frames.end());
    state.counters["worst_ms"] = frames.back();
    // With 600 sorted frames this is index 594, which leaves five slower ones above it.
    state.counters["p99_ms"] = frames[frames.size() * 99 / 100];
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["api_answers"] = static_cast<double>(answered.load());
}
// Argument 0 runs without clients and is the baseline for argument 1. One iteration already holds
// all 600 frames.
BENCHMARK(BM_FrameWorkWhileApiPolled)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
