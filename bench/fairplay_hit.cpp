#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/server.h"
#include "fairplay/fairplay.h"
#include "game/movement.h"
#include "game/player_ops.h"
#include "support/alloc_counter.h"
#include "world/world.h"

// The fair-play checks of one HitReport (sight, aim and snap, rate) with 32
// players walking on a generated map and a second of history behind them,
// and the per-frame cost of the history and the flight rule. Times are this
// thread's CPU time, so other programs on the machine do not count.

namespace {

constexpr float kDt = 1.0f / 60.0f;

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
    NetCapture capture;
    uint32_t rng = 12345;
    int frame = 0;

    // Stand-ins for the players' links: only their round trip and loss are read.
    std::unique_ptr<ENetPeer[]> links;

    explicit Match(FairPlayMode mode, bool lossy_links = false) {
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
        s->fairplay.mode = mode;
        for (int i = 0; i < kMaxPlayers; ++i) {
            Player& p = s->game.players[i];
            init_player(p, i, i % 2, i % 3, 2, 0, kDefaultBlockColour, "bench");
            // Everyone within hit range of everyone: the middle of the map.
            spawn_player(*s, i, 200.0f + static_cast<float>(next() % 110), 200.0f + static_cast<float>(next() % 110));
        }
        if (lossy_links) {
            links = std::make_unique<ENetPeer[]>(kMaxPlayers);
            for (int i = 0; i < kMaxPlayers; ++i) {
                links[i].roundTripTime = 250;
                links[i].roundTripTimeVariance = 15;
                links[i].packetLoss = ENET_PEER_PACKET_LOSS_SCALE / 50;  // 2 %
                s->game.players[i].peer = &links[i];
            }
        }
    }
    uint32_t next() {
        rng = rng * 1664525u + 1013904223u;
        return rng >> 8;
    }
    void run_frame() {
        for (Player& p : s->game.players) {
            if (p.alive == 0) continue;
            if (next() % 120 == 0) {
                const float a = static_cast<float>(next() % 628) / 100.0f;
                set_orientation(p, std::cos(a), std::sin(a), 0.0f);
            }
            p.move_forward = 1;
            if (next() % 90 == 0) p.jump = 1;
            p.primary_fire = p.clip_ammo > 0 ? 1 : 0;
            if (p.clip_ammo == 0 && p.reload_done_time == 0.0) p.reload_done_time = s->clock.server_clock + 2.5;
            p.health = 100;  // nobody dies of falls mid-run
        }
        s->clock.server_clock += static_cast<double>(kDt);
        if (++frame % 60 == 0) calendar.now += 1;
        update_players(*s, calendar.now);
        fairplay_frame(*s);
        world_maintain(s->world);
    }
};

void report(benchmark::State& state, std::vector<double>& cpu, size_t allocations, const char* prefix = "cpu") {
    std::sort(cpu.begin(), cpu.end());
    const std::string p(prefix);
    state.counters[p + "_median_us"] = cpu[cpu.size() / 2];
    state.counters[p + "_p99_us"] = cpu[cpu.size() * 99 / 100];
    state.counters[p + "_worst_us"] = cpu.back();
    state.counters["allocations"] = static_cast<double>(allocations);
}

// Builds and digs all over the middle of the map, as a full server makes
// them: one voxel on top of a random column per call, so that the ring of
// recent edits stays full and lines cross voxels that count as air.
void edit_somewhere(Match& m) {
    const int x = 200 + static_cast<int>(m.next() % 110), y = 200 + static_cast<int>(m.next() % 110);
    fairplay_edit(*m.s, x, y, floor_height(m.s->world, x, y));
}

// One HitReport's checks between random pairs, each shooter looking at its
// target (some pairs see each other, others have hills between them); with
// argument 1, a full ring of recent edits besides; with 2, every player on
// a 250 ms link that loses 2 % of its packets (a longer window, and lines
// from where the shooter stood a round trip after each moment). Each report is timed as
// it comes (cpu_*: caches as the frames left them), and then twice more on
// the same state put back, keeping the least of the three (quiet_*): what
// the checks cost without an interrupt or a preemption on the machine
// landing inside them. clock_* is the same clock around nothing, in the same
// run: the part of any single figure that is the machine's.
void BM_FairPlayHitChecks(benchmark::State& state) {
    Match m(FairPlayMode::flag, state.range(0) == 2);
    const bool editing = state.range(0) == 1;
    for (int i = 0; i < 120; ++i) {
        m.run_frame();
        if (editing)
            for (int e = 0; e < 3; ++e) edit_somewhere(m);
    }
    std::vector<double> cpu, quiet, floor;
    cpu.reserve(static_cast<size_t>(state.max_iterations));
    quiet.reserve(static_cast<size_t>(state.max_iterations));
    floor.reserve(static_cast<size_t>(state.max_iterations));
    // What a report changes: the shooter's records and the totals. (Copying
    // the whole state instead would push the map out of the caches before
    // every timing.)
    struct Saved {
        FairPlayPlayer shooter;
        uint64_t flags[kRuleCount], refused[kRuleCount], kicks;
    } saved{};
    auto save = [&](int a) {
        const FairPlay& f = m.s->fairplay;
        saved.shooter = f.players[a];
        std::copy(std::begin(f.flags_total), std::end(f.flags_total), saved.flags);
        std::copy(std::begin(f.refused_total), std::end(f.refused_total), saved.refused);
        saved.kicks = f.kicks_total;
    };
    auto restore = [&](int a) {
        FairPlay& f = m.s->fairplay;
        f.players[a] = saved.shooter;
        std::copy(std::begin(saved.flags), std::end(saved.flags), f.flags_total);
        std::copy(std::begin(saved.refused), std::end(saved.refused), f.refused_total);
        f.kicks_total = saved.kicks;
    };
    size_t allocations = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++n % 8 == 0) {
            m.run_frame();  // the history moves on between reports
            if (editing) edit_somewhere(m);  // 60 a second: the ring holds the last 4 s
        }
        const int a = static_cast<int>(m.next() % kMaxPlayers);
        int b = static_cast<int>(m.next() % kMaxPlayers);
        if (b == a) b = (b + 1) % kMaxPlayers;
        Player& shooter = m.s->game.players[a];
        const Player& target = m.s->game.players[b];
        const float dx = target.eye.x - shooter.eye.x, dy = target.eye.y - shooter.eye.y;
        const float dz = target.eye.z + 0.9f - shooter.eye.z;
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (len > 0.0f) set_orientation(shooter, dx / len, dy / len, dz / len);
        save(a);
        const size_t before = allocation_count();
        state.ResumeTiming();
        double c0 = thread_cpu_us();
        benchmark::DoNotOptimize(fairplay_hit(*m.s, a, b, 0));
        cpu.push_back(thread_cpu_us() - c0);
        state.PauseTiming();
        allocations += allocation_count() - before;
        double least = cpu.back();
        for (int again = 0; again < 2; ++again) {
            restore(a);
            c0 = thread_cpu_us();
            benchmark::DoNotOptimize(fairplay_hit(*m.s, a, b, 0));
            least = std::min(least, thread_cpu_us() - c0);
        }
        quiet.push_back(least);
        c0 = thread_cpu_us();
        floor.push_back(thread_cpu_us() - c0);
        state.ResumeTiming();
    }
    report(state, cpu, allocations);
    report(state, quiet, allocations, "quiet");
    report(state, floor, allocations, "clock");
}
BENCHMARK(BM_FairPlayHitChecks)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(10000);

// Where one report's time goes, for the same kind of reports: the sight
// rule alone, aim and snap alone, and the clock's own cost around nothing
// (the floor every figure above carries).
void BM_FairPlayHitParts(benchmark::State& state) {
    Match m(FairPlayMode::flag);
    for (int i = 0; i < 120; ++i) m.run_frame();
    std::vector<double> sight, aim, floor;
    int n = 0, blocked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++n % 8 == 0) m.run_frame();
        const int a = static_cast<int>(m.next() % kMaxPlayers);
        int b = static_cast<int>(m.next() % kMaxPlayers);
        if (b == a) b = (b + 1) % kMaxPlayers;
        Player& shooter = m.s->game.players[a];
        const Player& target = m.s->game.players[b];
        const float dx = target.eye.x - shooter.eye.x, dy = target.eye.y - shooter.eye.y;
        const float dz = target.eye.z + 0.9f - shooter.eye.z;
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (len > 0.0f) set_orientation(shooter, dx / len, dy / len, dz / len);
        const FairPlay& f = m.s->fairplay;
        const LagWindow window = lag_window(m.s->clock.server_clock, 0, 0);
        state.ResumeTiming();
        double c0 = thread_cpu_us();
        const bool seen = sight_rule_passes(m.s->world, f.edits, shooter.eye, f.history.players[b], window,
                                            &f.history.players[a]);
        sight.push_back(thread_cpu_us() - c0);
        blocked += seen ? 0 : 1;
        c0 = thread_cpu_us();
        benchmark::DoNotOptimize(aim_rule_passes(shooter.eye, shooter.forward, f.history.players[b], 0, window, f.limits) &&
                                 snap_rule_passes(history_back(f.history.players[a], 1)->forward, shooter.forward, f.limits));
        aim.push_back(thread_cpu_us() - c0);
        c0 = thread_cpu_us();
        floor.push_back(thread_cpu_us() - c0);
    }
    for (auto* v : {&sight, &aim, &floor}) std::sort(v->begin(), v->end());
    auto put = [&](const char* name, std::vector<double>& v) {
        state.counters[std::string(name) + "_median_us"] = v[v.size() / 2];
        state.counters[std::string(name) + "_p99_us"] = v[v.size() * 99 / 100];
        state.counters[std::string(name) + "_worst_us"] = v.back();
    };
    put("sight", sight);
    put("aim", aim);
    put("clock", floor);
    state.counters["sight_blocked"] = static_cast<double>(blocked) / static_cast<double>(n);
}
BENCHMARK(BM_FairPlayHitParts)->Unit(benchmark::kMicrosecond)->Iterations(10000);

// The worst line: shooter and target 127 apart on x with a wall just before
// the target, so that every moment and body point walks the whole line.
void BM_FairPlayHitThroughWall(benchmark::State& state) {
    Match m(FairPlayMode::flag);
    World& w = m.s->world;
    Player& a = m.s->game.players[0];
    Player& b = m.s->game.players[1];
    a.pos = a.eye = Vec3{130.5f, 256.5f, 10.0f};
    b.pos = b.eye = Vec3{257.5f, 256.5f, 10.0f};
    for (int y = 250; y < 263; ++y)
        for (int z = 0; z < 30; ++z) build_block(w, 255, y, z, 0x808080u);
    world_maintain(w);
    std::vector<double> cpu;
    cpu.reserve(static_cast<size_t>(state.max_iterations));
    size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Hold both up there, the history full of them.
        for (int i = 0; i < 2; ++i) {
            Player& p = m.s->game.players[i];
            p.pos = p.eye = i == 0 ? Vec3{130.5f, 256.5f, 10.0f} : Vec3{257.5f, 256.5f, 10.0f};
            p.vel = Vec3{};
        }
        set_orientation(a, 1.0f, 0.0f, 0.0f);
        m.s->clock.server_clock += static_cast<double>(kDt);
        fairplay_frame(*m.s);
        const size_t before = allocation_count();
        state.ResumeTiming();
        const double c0 = thread_cpu_us();
        benchmark::DoNotOptimize(fairplay_hit(*m.s, 0, 1, 0));
        cpu.push_back(thread_cpu_us() - c0);
        allocations += allocation_count() - before;
    }
    report(state, cpu, allocations);
}
BENCHMARK(BM_FairPlayHitThroughWall)->Unit(benchmark::kMicrosecond)->Iterations(10000);

// A game frame with fairplay off and with it on: the history and the
// flight rule are the per-frame part.
void BM_FrameWithFairPlay(benchmark::State& state) {
    Match m(state.range(0) == 0 ? FairPlayMode::off : FairPlayMode::flag);
    for (int i = 0; i < 120; ++i) m.run_frame();
    std::vector<double> cpu;
    cpu.reserve(static_cast<size_t>(state.max_iterations));
    size_t allocations = 0;
    for (auto _ : state) {
        const size_t before = allocation_count();
        const double c0 = thread_cpu_us();
        m.run_frame();
        cpu.push_back(thread_cpu_us() - c0);
        allocations += allocation_count() - before;
    }
    report(state, cpu, allocations);
    state.counters["history_bytes"] = static_cast<double>(sizeof(History));
    state.counters["fairplay_state_bytes"] = static_cast<double>(sizeof(FairPlay));
}
BENCHMARK(BM_FrameWithFairPlay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
