#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "core/server.h"
#include "game/grenades.h"
#include "game/player_ops.h"
#include "world/world.h"
#include "support/alloc_counter.h"

// One frame of the game steps (player update, grenades, world upkeep) with
// 32 players walking, jumping and firing and 64 grenades in flight on a
// generated map. Every C++ allocation in the program is counted; ENet's
// packets (made through its own allocator for the sends) are the messages
// themselves.

namespace {

constexpr float kDt = 1.0f / 60.0f;

// This thread's CPU time: unlike the wall clock it does not count the time
// the machine gave to other programs.
double thread_cpu_us() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Calendar {
    int64_t now = 1000000;
};

struct Match {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    Calendar calendar;
    NetCapture capture;  // every send goes nowhere
    uint32_t rng = 12345;
    int frame = 0;

    Match() {
        World& w = s->world;
        edit_window_allocate(w);
        edit_window_reset(w);
        map_generate(w, 1);
        map_index_columns(w);
        world_init(w);
        install_mode_hooks(s->game, 0);
        s->game.hooks.on_reset(*s);
        s->clock.source.ctx = &calendar;
        s->clock.source.calendar = [](void* c) { return static_cast<Calendar*>(c)->now; };
        s->clock.server_clock = 10.0;
        s->clock.frame_dt = kDt;
        s->net.capture = &capture;
        for (int i = 0; i < kMaxPlayers; ++i) {
            Player& p = s->game.players[i];
            init_player(p, i, i % 2, i % 3, 2, 0, kDefaultBlockColour, "bench");
            const Vec3 at = join_spawn_point(*s, p);
            spawn_player(*s, i, at.x, at.y);
        }
    }
    uint32_t next() {
        rng = rng * 1664525u + 1013904223u;
        return rng >> 8;
    }
    // What the clients would have sent since the last frame.
    void inputs() {
        for (Player& p : s->game.players) {
            if (p.alive == 0) continue;
            if (next() % 120 == 0) {
                const float a = static_cast<float>(next() % 628) / 100.0f;
                p.forward = Vec3{std::cos(a), std::sin(a), 0.0f};
                p.strafe = Vec3{-p.forward.y, p.forward.x, 0.0f};
            }
            p.move_forward = 1;
            p.move_left = (next() % 4) == 0;
            if (next() % 90 == 0) p.jump = 1;
            p.primary_fire = p.clip_ammo > 0 ? 1 : 0;
            if (p.clip_ammo == 0 && p.reload_done_time == 0.0) p.reload_done_time = s->clock.server_clock + 2.5;
            p.grenades = 3;
        }
        Game& g = s->game;
        while (g.grenade_count < kMaxGrenades) {
            const int owner = static_cast<int>(next() % kMaxPlayers);
            add_grenade(*s, owner, 1.0f + static_cast<float>(next() % 200) / 100.0f);
        }
    }
    void run_frame() {
        s->clock.server_clock += static_cast<double>(kDt);
        if (++frame % 60 == 0) calendar.now += 1;
        update_players(*s, calendar.now);
        process_grenades(*s);
        world_maintain(s->world);
    }
};

void BM_GameFrame(benchmark::State& state) {
    Match m;
    for (int i = 0; i < 600; ++i) {  // into the flow: grenades spread over their fuses
        m.inputs();
        m.run_frame();
    }
    std::vector<double> us, cpu;
    us.reserve(static_cast<size_t>(state.max_iterations));
    cpu.reserve(static_cast<size_t>(state.max_iterations));
    size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.inputs();
        const size_t before = allocation_count();
        state.ResumeTiming();
        const double c0 = thread_cpu_us();
        const auto t0 = std::chrono::steady_clock::now();
        m.run_frame();
        const auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(thread_cpu_us() - c0);
        allocations += allocation_count() - before;
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_median_us"] = cpu[cpu.size() / 2];
    state.counters["cpu_worst_us"] = cpu.back();
    const double median = us[us.size() / 2];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["worst_us"] = us.back();
    state.counters["median_share_of_16.7ms_pct"] = median / 16667.0 * 100.0;
    state.counters["worst_share_of_16.7ms_pct"] = us.back() / 16667.0 * 100.0;
    state.counters["allocations"] = static_cast<double>(allocations);
    int alive = 0;
    for (const Player& p : m.s->game.players) alive += p.alive;
    state.counters["alive_at_end"] = alive;
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMicrosecond)->Iterations(10000);

}  // namespace

BENCHMARK_MAIN();
