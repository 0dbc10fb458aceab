#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "game/player.h"
#include "world/world.h"
#include "support/alloc_counter.h"

// Block edits and queries on open terrain of a generated map. Every
// allocation in the program is counted, so the edit and query paths can
// show that they allocate nothing.

namespace {

struct Terrain {
    std::unique_ptr<World> w = std::make_unique<World>();
    std::vector<std::pair<int, int>> land;  // interior land columns

    Terrain() {
        edit_window_allocate(*w);
        edit_window_reset(*w);
        map_generate(*w, 1);
        map_index_columns(*w);
        world_init(*w);
        for (int y = 16; y < 496 && land.size() < 4096; y += 7) {
            for (int x = 16; x < 496 && land.size() < 4096; x += 11) {
                if (floor_height(*w, x, y) < 60 && floor_height(*w, x, y) > 2) land.push_back({x, y});
            }
        }
    }
};

Terrain& terrain() {
    static Terrain t;
    return t;
}

// One iteration = one build_block + world_maintain, then the matching
// remove_block + world_maintain that puts the column back: two edits.
void BM_BuildAndRemoveOnOpenTerrain(benchmark::State& state) {
    Terrain& t = terrain();
    size_t i = 0;
    const size_t before = allocation_count();
    for (auto _ : state) {
        const auto [x, y] = t.land[i++ % t.land.size()];
        const int z = floor_height(*t.w, x, y) - 1;
        build_block(*t.w, x, y, z, 0x808080);
        world_maintain(*t.w);
        remove_block(*t.w, x, y, z);
        world_maintain(*t.w);
    }
    const double allocations = static_cast<double>(allocation_count() - before);
    state.counters["allocations"] = allocations;
}
BENCHMARK(BM_BuildAndRemoveOnOpenTerrain)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Digging into the ground layer by layer across the land columns: each
// removal lays open new voxels (fresh colours) around a deepening pit.
void BM_DigOnOpenTerrain(benchmark::State& state) {
    Terrain& t = terrain();
    size_t i = 0;
    const size_t before = allocation_count();
    for (auto _ : state) {
        const auto [x, y] = t.land[i++ % t.land.size()];
        remove_block(*t.w, x, y, std::min(floor_height(*t.w, x, y), 62));
        world_maintain(*t.w);
    }
    state.counters["allocations"] = static_cast<double>(allocation_count() - before);
}
BENCHMARK(BM_DigOnOpenTerrain)->Unit(benchmark::kMicrosecond)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GrenadeCube(benchmark::State& state) {
    Terrain& t = terrain();
    size_t i = 0;
    const size_t before = allocation_count();
    for (auto _ : state) {
        const auto [x, y] = t.land[i++ % t.land.size()];
        remove_block_cube(*t.w, x, y, std::min(floor_height(*t.w, x, y), 61));
        world_maintain(*t.w);
    }
    state.counters["allocations"] = static_cast<double>(allocation_count() - before);
}
BENCHMARK(BM_GrenadeCube)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Queries(benchmark::State& state) {
    Terrain& t = terrain();
    uint32_t s = 1;
    const size_t before = allocation_count();
    int hits = 0;
    for (auto _ : state) {
        s = s * 1664525u + 1013904223u;
        const float x = static_cast<float>(s >> 23), y = static_cast<float>((s >> 14) & 511);
        hits += is_solid(*t.w, x + 0.3f, y + 0.7f, 40.5f);
        hits += line_of_sight(*t.w, x, y, 30.0f, x + 20.0f, y + 9.0f, 40.0f);
        hits += floor_below(*t.w, static_cast<int>(x), static_cast<int>(y), 20);
    }
    benchmark::DoNotOptimize(hits);
    state.counters["allocations"] = static_cast<double>(allocation_count() - before);
}
BENCHMARK(BM_Queries);

}  // namespace

BENCHMARK_MAIN();
