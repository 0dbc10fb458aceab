#include <benchmark/benchmark.h>
#include "client/http_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "admin/status_server.h"
#include "admin/status_snapshot.h"
#include "core/main_loop.h"
#include "core/server.h"
#include "support/alloc_counter.h"

// The status page's cost to the game thread: building and publishing a
// snapshot, the per-frame map copy, and the frame work time while ten
// clients poll the page and the JSON every 100 ms. Every allocation in the
// program is counted, so the game thread's part can show it allocates
// nothing.

namespace {

// A running game without a network: a generated map, capture the flag,
// 32 players spread over the map.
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
        p.pos = Vec3{static_cast<float>(16 * i), static_cast<float>(8 * i), 30.0f};
        std::snprintf(p.name, sizeof p.name, "player%d", i);
    }
    return s;
}

void BM_StatusSnapshotBuild(benchmark::State& state) {
    auto s = make_game();
    auto snap = std::make_unique<StatusSnapshot>();
    const size_t before = allocation_count();
    for (auto _ : state) {
        build_status_snapshot(*s, "bench", *snap);
        benchmark::DoNotOptimize(snap->player_count);
    }
    state.counters["allocations"] = static_cast<double>(allocation_count() - before);
}
BENCHMARK(BM_StatusSnapshotBuild);

// The frame-time summary as the snapshot asks for it, four times a second,
// with a full minute of frames behind it (60 a second) and 15 new frames
// between two calls. Argument 0: the figures worked out on every call (as
// before they were kept); 1: kept for up to a second, as the snapshot does.
void BM_FrameStatsSummary(benchmark::State& state) {
    const double max_age = state.range(0) == 0 ? 0.0 : kStatusFiguresMaxAge;
    auto s = std::make_unique<Server>();
    uint32_t x = 12345;
    auto frame = [&] {
        x = x * 1664525u + 1013904223u;
        s->clock.server_clock += 1.0 / 60.0;
        frame_stats_record(s->stats, s->clock.server_clock, 0.0002 + (x >> 8) * 1e-12);
    };
    for (int i = 0; i < 3600; ++i) frame();
    FrameStatsSummary sum;
    const size_t before = allocation_count();
    for (auto _ : state) {
        for (int i = 0; i < 15; ++i) frame();  // a few tens of ns each
        frame_stats_summary(*s, sum, max_age);
        benchmark::DoNotOptimize(sum.last_minute.p99_ms);
    }
    state.counters["allocations"] = static_cast<double>(allocation_count() - before);
}
BENCHMARK(BM_FrameStatsSummary)->Arg(0)->Arg(1);

// The game thread's whole status work per frame in its worst case: a
// snapshot published and a slice of the map copied every frame.
void BM_StatusFrameWorstCase(benchmark::State& state) {
    auto s = make_game();
    s->status.publish_interval = 0.0;
    s->status.map_interval = 0.0;
    status_open(*s, "bench");
    const size_t before = allocation_count();
    for (auto _ : state) {
        s->clock.server_clock += 1.0 / 60.0;
        status_frame(*s);
    }
    state.counters["allocations"] = static_cast<double>(allocation_count() - before);
    status_stop(*s);
}
BENCHMARK(BM_StatusFrameWorstCase);

// Frames at 60 per second for ten seconds, each timed from start to end
// (the work, not the sleep), with `pollers` clients polling the page and
// the JSON every 100 ms, and the map picture every second.
void BM_FrameWorkWhilePolled(benchmark::State& state) {
    const int pollers = static_cast<int>(state.range(0));
    auto s = make_game();
    s->status.any_port = true;
    status_start(*s, "bench");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> requests{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < pollers; ++i) {
        threads.emplace_back([&, i] {
            HttpClient http(s->status.bound_port);
            for (int n = 0; !stop; ++n) {
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                if (http.get("/status.json")) ++requests;
                if (http.get("/")) ++requests;
                if ((n + i) % 10 == 0 && http.get("/map.png")) ++requests;
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::vector<double> frames;
    frames.reserve(600);
    for (auto _ : state) {
        frames.clear();
        auto next = std::chrono::steady_clock::now();
        for (int f = 0; f < 600; ++f) {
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
    status_stop(*s);
    std::sort(frames.begin(), frames.end());
    state.counters["worst_ms"] = frames.back();
    state.counters["p99_ms"] = frames[frames.size() * 99 / 100];
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["requests"] = static_cast<double>(requests.load());
}
BENCHMARK(BM_FrameWorkWhilePolled)->Arg(0)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
