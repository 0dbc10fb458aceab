/*
 * Times the map generator at two depths, the height and colour array alone and the full build into
 * a World, taking a new seed on each iteration so that the figure does not rest on one map.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "world/generator.h"
#include "world/world.h"

// Height/colour array of a whole map.
static void BM_GenerateHeights(benchmark::State& state) {
    auto out = std::make_unique<uint32_t[]>(kGenColumns);
    Rng rng;
    uint32_t seed = 1;
    for (auto _ : state) {
        generate_heights(seed++, rng, out.get());
        benchmark::DoNotOptimize(out[12345]);
    }
}
BENCHMARK(BM_GenerateHeights)->Unit(benchmark::kMillisecond);

// The whole generator, ending in the built column store.
static void BM_MapGenerate(benchmark::State& state) {
    auto world = std::make_unique<World>();
    uint32_t seed = 1;
    for (auto _ : state) {
        map_generate(*world, seed++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MapGenerate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
