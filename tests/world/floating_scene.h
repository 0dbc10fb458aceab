#pragma once

// Scenes for the floating-structure tests: solid boxes painted through edit
// batches, column read-outs straight from the span layout, and generated maps
// loaded as the server loads them.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "world/column_store.h"
#include "world/edit_window.h"
#include "world/floating.h"
#include "world/generator.h"
#include "world/run_list.h"
#include "world/world.h"

// Makes the box [x0, x1) x [y0, y1) x [z0, z1) solid or air, in batches no
// wider than 256 columns. Nothing is queued: a painted scene may float.
inline void paint_box(World& w, int x0, int x1, int y0, int y1, int z0, int z1, bool solid = true) {
    for (int cx = x0; cx < x1; cx += 256) {
        const int cx1 = std::min(cx + 256, x1);
        for (int y = y0; y < y1; ++y) {
            for (int x = cx; x < cx1; ++x) {
                int32_t* runs = edit_column(w, x, y);
                if (solid) {
                    runs_add(runs, z0, z1);
                } else {
                    runs_remove(runs, z0, z1);
                }
            }
        }
        edit_commit(w);
    }
}

inline void paint_voxel(World& w, int x, int y, int z) { paint_box(w, x, x + 1, y, y + 1, z, z + 1); }

// Bit z set when voxel z of column (x, y) is solid / carries a colour, read
// from the span layout.
inline uint64_t solid_mask(const World& w, int x, int y) {
    const uint8_t* p = column_ptr(w.store, column_index(x & 511, y & 511));
    uint64_t m = 0;
    for (;;) {
        if (p[kSpanNext] == 0) {
            for (int z = p[kSpanTop]; z < 64; ++z) m |= uint64_t{1} << z;
            return m;
        }
        const uint8_t* q = p + 4 * p[kSpanNext];
        for (int z = p[kSpanTop]; z < q[kSpanAir]; ++z) m |= uint64_t{1} << z;
        p = q;
    }
}

inline uint64_t colour_mask(const World& w, int x, int y) {
    const uint8_t* p = column_ptr(w.store, column_index(x & 511, y & 511));
    uint64_t m = 0;
    for (;;) {
        for (int z = p[kSpanTop]; z <= p[kSpanTopEnd]; ++z) m |= uint64_t{1} << z;
        if (p[kSpanNext] == 0) return m;
        const int nb = p[kSpanNext] - 1 - (p[kSpanTopEnd] - p[kSpanTop] + 1);
        const uint8_t* q = p + 4 * p[kSpanNext];
        for (int z = q[kSpanAir] - nb; z < q[kSpanAir]; ++z) m |= uint64_t{1} << z;
        p = q;
    }
}

inline bool is_coloured(const World& w, int x, int y, int z) { return (colour_mask(w, x, y) >> z) & 1u; }
inline bool is_solid_at(const World& w, int x, int y, int z) { return (solid_mask(w, x, y) >> z) & 1u; }

// Which solid voxels must carry a colour: the top of every run, the bottom
// of every run that ends above the bottom layer, and every voxel with air
// beside it in one of the four neighbouring columns (the map wraps here).
inline uint64_t exposure_mask(uint64_t own, uint64_t left, uint64_t right, uint64_t up, uint64_t down) {
    const uint64_t bottom_layer = uint64_t{1} << 63;
    const uint64_t tops = own & ~(own << 1);
    const uint64_t bottoms = own & ~(own >> 1) & ~bottom_layer;
    return tops | bottoms | (own & ~(left & right & up & down));
}

inline uint64_t expected_colours(const World& w, int x, int y) {
    return exposure_mask(solid_mask(w, x, y), solid_mask(w, x - 1, y), solid_mask(w, x + 1, y),
                         solid_mask(w, x, y - 1), solid_mask(w, x, y + 1));
}

inline std::vector<int32_t> runs_at(const World& w, int x, int y) {
    int32_t runs[kRunListValues];
    column_to_runs(w.store, x, y, runs);
    return std::vector<int32_t>(runs, runs + runs_length(runs));
}

// Maps built from a height/colour array and indexed as a load does.
inline std::unique_ptr<World> scene_world_from(const std::vector<uint32_t>& heights) {
    auto w = std::make_unique<World>();
    map_build_from_heights(*w, heights.data());
    map_index_columns(*w);
    return w;
}

inline std::unique_ptr<World> scene_flat_world(int top) {
    std::vector<uint32_t> heights(kGenColumns);
    for (int i = 0; i < kGenColumns; ++i) heights[i] = (static_cast<uint32_t>(top) << 24) | 0x406080u;
    return scene_world_from(heights);
}

// Uneven synthetic terrain, tops 24..52.
inline std::unique_ptr<World> scene_hills_world() {
    std::vector<uint32_t> heights(kGenColumns);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const int top = 38 + ((x * 7 + y * 3) % 29) / 2 - ((x / 5 + y / 7) % 11);
            heights[x + 512 * y] = (static_cast<uint32_t>(top) << 24) | 0x305020u;
        }
    }
    return scene_world_from(heights);
}

inline std::unique_ptr<World> scene_generated_world(uint32_t seed) {
    std::vector<uint32_t> heights(kGenColumns);
    Rng rng;
    generate_heights(seed, rng, heights.data());
    return scene_world_from(heights);
}
