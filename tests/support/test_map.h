#pragma once
// Maps for game and handler tests, built straight into a server's world.

#include <cstdint>
#include <functional>
#include <vector>

#include "world/world.h"

// Gives column (x, y) the top z `top(x, y)` (63: water, only the bottom
// layer solid), indexes the map and sweeps it as a load does.
inline void build_test_map(World& w, const std::function<int(int, int)>& top) {
    std::vector<uint32_t> heights(512 * 512);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            heights[x + 512 * y] = (static_cast<uint32_t>(top(x, y)) << 24) | 0x406080u;
        }
    }
    map_build_from_heights(w, heights.data());
    map_index_columns(w);
    world_init(w);
}
