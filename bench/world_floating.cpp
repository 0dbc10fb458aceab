// Floating-structure removal under load.
//
// cube_under_overhang_at_span_set_limit: a grenade-sized removal under a
// roof so large that the trace gives up at the span-set limit (65536 spans):
// the worst single frame the removal can cost. Target: under 5 ms.
// world_init_generated: the whole-map sweep after loading a generated map.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "world/edit_window.h"
#include "world/floating.h"
#include "world/generator.h"
#include "world/run_list.h"
#include "world/world.h"

namespace {

std::unique_ptr<World> world_from(const std::vector<uint32_t>& heights) {
    auto w = std::make_unique<World>();
    map_build_from_heights(*w, heights.data());
    map_index_columns(*w);
    return w;
}

void paint_box(World& w, int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int cx = x0; cx < x1; cx += 256) {
        const int cx1 = std::min(cx + 256, x1);
        for (int y = y0; y < y1; ++y) {
            for (int x = cx; x < cx1; ++x) runs_add(edit_column(w, x, y), z0, z1);
        }
        edit_commit(w);
    }
}

// Flat ground at z = 40 and, at z = 30, a roof of 130 beams the width of the
// map joined by a spine along x = 0, standing on one pillar at the far end of
// its first beam: 66,689 spans, and the trace from under the middle of the
// roof visits that beam last.
std::unique_ptr<World> overhang_world() {
    std::vector<uint32_t> heights(kGenColumns, (40u << 24) | 0x507050u);
    auto w = world_from(heights);
    for (int y = 100; y < 360; y += 2) paint_box(*w, 0, 512, y, y + 1, 30, 31);
    paint_box(*w, 0, 1, 100, 359, 30, 31);
    paint_box(*w, 511, 512, 100, 101, 30, 40);
    return w;
}

void cube_under_overhang_at_span_set_limit(benchmark::State& state) {
    auto w = overhang_world();
    remove_block_cube(*w, 256, 228, 32);
    world_maintain(*w);
    if (w->floating.span_count != kSpanSetLimit) {
        state.SkipWithError("the trace did not reach the span-set limit");
        return;
    }
    for (auto _ : state) {
        remove_block_cube(*w, 256, 228, 32);
        world_maintain(*w);
        benchmark::DoNotOptimize(w->floating.span_count);
    }
}
BENCHMARK(cube_under_overhang_at_span_set_limit)->Unit(benchmark::kMillisecond)->Repetitions(5);

void world_init_generated(benchmark::State& state) {
    std::vector<uint32_t> heights(kGenColumns);
    Rng rng;
    generate_heights(1, rng, heights.data());
    auto w = world_from(heights);
    for (auto _ : state) {
        world_init(*w);
        benchmark::DoNotOptimize(w->floating.span_count);
    }
}
BENCHMARK(world_init_generated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
