// One frame of building under full load: 32 players each send one
// BlockAction in the same frame, the handlers apply and relay them, and
// world_maintain deletes what the removals cut loose. Every player works on a
// spot of its own in a cycle of three frames (build on the ground, build on
// top of that, dig the lower block away so the upper one floats), staggered
// so that each frame holds builds and removals with floating work.
//
// Reported per frame over 1,000 frames: median and worst time of the
// handlers plus world_maintain (and the 99th percentile: on a busy machine
// the worst frame is often a preemption), each as a share of a 16.7 ms frame.
// Goal: at most 1 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/server.h"
#include "game/player_ops.h"
#include "net/handlers.h"
#include "protocol/messages.h"

namespace {

constexpr int kFrames = 1000;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

struct Spot {
    int x = 0, y = 0, top = 0;
};

struct Scene {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    Spot spots[kMaxPlayers];
    Wire<BlockActionMsg> wires[kMaxPlayers][3];

    Scene() {
        World& w = s->world;
        edit_window_allocate(w);
        edit_window_reset(w);
        map_generate(w, 1);
        map_index_columns(w);
        world_init(w);
        install_mode_hooks(s->game, 0);
        // Land spots spread over the map, apart from each other.
        int n = 0;
        for (int y = 40; y < 480 && n < kMaxPlayers; y += 53) {
            for (int x = 40; x < 480 && n < kMaxPlayers; x += 61) {
                const int top = floor_height(w, x, y);
                if (top < 5 || top >= 62) continue;
                spots[n++] = Spot{x, y, top};
            }
        }
        for (int i = 0; i < kMaxPlayers; ++i) {
            Player& p = s->game.players[i];
            init_player(p, i, i % 2, 0, 1, 0, kDefaultBlockColour, "bench");
            p.pos = Vec3{static_cast<float>(spots[i].x) + 0.5f, static_cast<float>(spots[i].y) + 0.5f,
                         static_cast<float>(spots[i].top) - 2.4f};
            const Spot& sp = spots[i];
            const BlockActionMsg steps[3] = {{0, 0, 0, sp.x, sp.y, sp.top - 1},
                                             {0, 0, 0, sp.x, sp.y, sp.top - 2},
                                             {0, 1, 0, sp.x, sp.y, sp.top - 1}};
            for (int k = 0; k < 3; ++k) wires[i][k] = wire(steps[k]);
        }
    }

    void frame(int f) {
        for (int i = 0; i < kMaxPlayers; ++i) {
            const Wire<BlockActionMsg>& m = wires[i][(f + i) % 3];
            on_block_action(*s, i, m.bytes, m.length);
        }
        world_maintain(s->world);
    }

    // What the once-per-second upkeep and the restocks do in a real game.
    void upkeep() {
        for (Player& p : s->game.players) {
            p.flood_count = 0;
            p.blocks = kFullBlocks;
        }
    }
};

// The cycle must really build and cut blocks loose, or the figures mean
// nothing: spot 0 after each of its three steps.
bool cycle_works(Scene& scene) {
    const World& w = scene.s->world;
    const Spot& sp = scene.spots[0];
    scene.upkeep();
    scene.frame(0);
    const bool built = is_solid_in_map(w, sp.x, sp.y, sp.top - 1);
    scene.frame(1);
    const bool stacked = is_solid_in_map(w, sp.x, sp.y, sp.top - 2);
    scene.frame(2);
    const bool cut = !is_solid_in_map(w, sp.x, sp.y, sp.top - 1) && !is_solid_in_map(w, sp.x, sp.y, sp.top - 2);
    return built && stacked && cut && scene.s->game.players[31].in_use != 0;
}

void building_frame_32_actions(benchmark::State& state) {
    Scene scene;
    if (!cycle_works(scene)) {
        state.SkipWithError("the actions were not applied as planned");
        return;
    }
    std::vector<double> ms(kFrames);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            scene.upkeep();
            const auto t0 = std::chrono::steady_clock::now();
            scene.frame(f);
            const auto t1 = std::chrono::steady_clock::now();
            ms[static_cast<size_t>(f)] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        }
        benchmark::DoNotOptimize(scene.s->world.floating.structure_count);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[kFrames / 2];
    state.counters["p99_ms"] = ms[kFrames * 99 / 100];
    state.counters["worst_ms"] = ms.back();
    state.counters["median_share_pct"] = 100.0 * ms[kFrames / 2] / kFrameBudgetMs;
    state.counters["worst_share_pct"] = 100.0 * ms.back() / kFrameBudgetMs;
}
BENCHMARK(building_frame_32_actions)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
