/*
 * Times the loading of a generated map, as a whole and step by step. Both benchmarks first save a
 * map to a temporary file named by process id and seed, then take map_read_file, map_index_columns
 * and world_init in that order on one reused World. The file is removed when the loop ends.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "world/world.h"

// Load of a whole map as start-up and the reload do it: read (with
// validation), index (border closing, shading) and the floating sweep.

namespace {

std::string saved_map(uint32_t seed) {
    auto w = std::make_unique<World>();
    map_generate(*w, seed);
    const std::string path = "/tmp/vxg_bench_load_" + std::to_string(getpid()) + "_" + std::to_string(seed) + ".vxl";
    map_save(*w, path.c_str());
    return path;
}

void BM_LoadGeneratedMap(benchmark::State& state) {
    const std::string path = saved_map(static_cast<uint32_t>(state.range(0)));
    auto w = std::make_unique<World>();
    edit_window_allocate(*w);
    edit_window_reset(*w);
    for (auto _ : state) {
        if (map_read_file(*w, std::fopen(path.c_str(), "rb")) != 1) {
            state.SkipWithError("map did not load");
            // Leaves the loop instead of returning, so the temporary file is still removed below.
            break;
        }
        map_index_columns(*w);
        world_init(*w);
        benchmark::ClobberMemory();
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadGeneratedMap)->Arg(1)->Arg(1234)->Unit(benchmark::kMillisecond);

// The steps apart, on one generated map.
void BM_LoadSteps(benchmark::State& state) {
    const std::string path = saved_map(1);
    auto w = std::make_unique<World>();
    const int step = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // Brings the world to the state the measured step needs while the clock is stopped. For
        // step 2 the read and the index both run here untimed; for step 0 only the fopen does.
        if (step != 0) {
            map_read_file(*w, f);
            f = nullptr;
        }
        if (step == 2) map_index_columns(*w);
        state.ResumeTiming();
        if (step == 0) map_read_file(*w, f);
        if (step == 1) map_index_columns(*w);
        if (step == 2) world_init(*w);
        benchmark::ClobberMemory();
    }
    state.SetLabel(step == 0 ? "read+validate" : step == 1 ? "index" : "world_init");
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadSteps)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
