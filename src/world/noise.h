#pragma once

#include <cstdint>

#include "core/rng.h"

// Gradient-noise tables: p[0..255] is a shuffled permutation of 0..255 and
// p[256 + i] = p[i], so two chained lookups never need a wrap; g[i] is the
// gradient index p[i] & 15.
struct Noise {
    uint8_t p[512];
    uint8_t g[512];
};

// Builds the tables from the shared generator (255 draws, i = 255 down to 1).
void noise_seed(Noise& n, Rng& rng);

// Gradient of lattice corner hash h at offset (u, v, w) from that corner.
float noise_grad(int h, float u, float v, float w);

// Gradient noise at (x, y, z) on a lattice that repeats every mask + 1 cells.
float noise3(const Noise& n, float x, float y, float z, int mask);
