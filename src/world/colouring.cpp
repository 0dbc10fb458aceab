/*
 * Computes voxel colours and shading. Both colour functions share a signature, so an edit can
 * select either through w.edit.slot, and both advance random state that edit_commit restores on
 * refusal.
 */
#include "world/colouring.h"

#include <cstdlib>

#include "world/queries.h"
#include "world/world.h"

namespace {
constexpr int32_t kGradient[9] = {0x506050, 0x605848, 0x705040, 0x804838, 0x704030,
                                  0x603828, 0x503020, 0x402818, 0x302010};
}

uint32_t colour_placed(World& w, int, int, int) {
    w.edit.jitter_seed = w.edit.jitter_seed * 27584621u + 1u;
    return (w.edit.jitter_seed & 0x070707u) ^ w.edit.block_colour;
}

uint32_t colour_exposed(World& w, int x, int y, int z) {
    const int i = z >> 3;
    const int32_t f = z & 7;
    const int32_t a = kGradient[i];
    const int32_t b = kGradient[i + 1];
    // Red and blue blend in one step, green separately. At z = 20, i is 2 and f is 4, giving
    // 0x784c3c halfway between 0x705040 and 0x804838.
    const int32_t rb = (a + ((((b & 0xff00ff) - (a & 0xff00ff)) * f) >> 3)) & 0xff00ff;
    const int32_t g = (a + ((((b & 0xff00) - (a & 0xff00)) * f) >> 3)) & 0xff00;
    const int32_t r = rng_next(w.rng);
    const int32_t colour = (std::abs((x & 7) - 4) << 18) + (std::abs((y & 7) - 4) << 10) + rb + g +
                           std::abs((z & 7) - 4) * 4 + (r & 7) * 0x010101;
    return static_cast<uint32_t>(colour) | 0x3f000000u;
}

int shade_at(const World& w, int x, int y, int z) {
    int result = 127;
    // Nearer voxels weigh more; the weights 18, 16 down to 2 add up to 90, hence the minimum of
    // 37.
    for (int weight = 18; weight >= 2 && z > 0; weight -= 2) {
        --y;
        --z;
        if (is_solid_wrapped(w, x, y, z)) result -= weight;
    }
    return result;
}
