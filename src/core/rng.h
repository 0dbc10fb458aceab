#pragma once

#include <cstdint>

// The shared pseudo-random generator. Clients and server must agree on its
// draws and their order (spawn points, objectives, exposed-voxel colours, the
// map generator), so it is our own 32-bit LCG, never the C library's.
struct Rng {
    uint32_t state = 0;
};

inline void rng_seed(Rng& r, uint32_t seed) { r.state = seed; }

// Returns 0..32767: bits 16..30 of the new state.
inline int rng_next(Rng& r) {
    r.state = r.state * 214013u + 2531011u;
    return static_cast<int>((r.state >> 16) & 0x7fffu);
}
