#pragma once

#include <cstdint>

#include "core/rng.h"

// Terrain generator: rolling hills from layered gradient noise, a sine band
// across x whose low parts become river beds, rock/grass/water colouring and
// a fixed directional light. Its output is the height/colour array that
// map_build_from_heights turns into columns.

constexpr int kGenSide = 512;
constexpr int kGenColumns = kGenSide * kGenSide;

// One column's colour parts: the lit part already capped so that adding the
// ambient part never carries out of a byte.
struct GenColour {
    uint32_t lit;      // 0x00RRGGBB
    uint32_t ambient;  // 0x00RRGGBB
};

// Top z of a column from its height above the bottom layer, held in 0..63 so
// that every column stays solid at the bottom.
uint8_t generated_top(float h0);

// Colour of a column from its three height samples (at the column, a little
// along x, a little along y), its height above the bottom layer and the grass
// noise value.
GenColour generated_colour(float w0, float w1, float w2, float h0, float grass_noise);

// Counts kept while generating, for tests and the map tool.
struct GenStats {
    uint32_t tops_held_high = 0;  // computed top above 63, held at 63
    uint32_t tops_held_low = 0;   // computed top below 0, held at 0
};

// Seeds rng with seed, shuffles the noise tables from it and fills out
// (kGenColumns words, index x + 512 * y): colour in bits 0-23, top z in 24-31.
void generate_heights(uint32_t seed, Rng& rng, uint32_t* out, GenStats* stats = nullptr);
