/*
 * Computes one packed colour-and-top word per column from a seed and passes the array to the map
 * builder. For each column generate_heights takes a sample at the column and two slightly offset
 * ones, whose differences give the slope. Each sample yields two heights that differ only where
 * the sine band goes negative: generated_colour takes its slope from the unclipped one and wetness
 * from the gap between the two, while generated_top uses the clipped one. Columns share just the
 * noise tables and octave constants, so the order in which they are visited does not matter.
 */
#include "world/generator.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "world/map_file.h"
#include "world/noise.h"
#include "world/world.h"

namespace {

constexpr int kOctaves = 10;

// Colour targets (red, green, blue).
constexpr float kRock[3] = {140.0f, 125.0f, 115.0f};
constexpr float kGrass[3] = {72.0f, 80.0f, 32.0f};
constexpr float kTint[3] = {68.0f, 78.0f, 40.0f};
constexpr float kWater[3] = {60.0f, 100.0f, 120.0f};

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The C library's double functions, rounded back to single precision.
inline float sin_f(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
inline float log_f(float v) { return static_cast<float>(std::log(static_cast<double>(v))); }

struct Octaves {
    float amp[kOctaves];
    int mask[kOctaves];
};

// The masks run 3, 7, 15 up to 255 and are then held there. They grow in step with the
// coordinates, which span 4 units across the map in the first octave and twice as many in each
// later one.
Octaves make_octaves() {
    Octaves o{};
    float a = 1.0f;
    for (int k = 0; k < kOctaves; ++k) {
        o.amp[k] = a;
        a = a * 0.4f;
        const int m = (1 << (k + 2)) - 1;
        o.mask[k] = m < 255 ? m : 255;
    }
    return o;
}

// Height terrain value W and river-clipped value H of one sample.
struct Sample {
    float w;
    float h;
};

Sample sample(const Noise& n, const Octaves& o, int x, float px, float py) {
    float h = 0.0f;
    float r = 0.0f;
    for (int k = 0; k < kOctaves; ++k) {
        const float nh = noise3(n, px, py, 9.5f, o.mask[k]);
        // The factor grows with the height so far, so later octaves roughen high ground and fade
        // on low ground: 1.8 at h = 0.5, but 0.2 at h = -0.5.
        h = h + nh * o.amp[k] * (h * 1.6f + 1.0f);
        const float nr = noise3(n, px, py, 13.2f, o.mask[k]);
        r = r + nr * o.amp[k];
        px = 2.0f * px;
        py = 2.0f * py;
    }
    const float b = 28.0f - 20.0f * h;
    const float band = static_cast<float>(x) * static_cast<float>(2.0 * std::numbers::pi / 512.0);
    float v = sin_f(band + 4.0f * r) * 0.52f + 0.48f;
    if (v > 1.0f) v = 1.0f;
    // Taken before v is held at 0, so w can go negative where hh stays 0. With b = 28 and v =
    // -0.04, w is -1.12 and the log turns it into about -0.75.
    float w = b * v;
    if (v < 0.0f) v = 0.0f;
    const float hh = b * v;
    // Below the band the terrain dips on a log curve into the river bed.
    if (hh > w) w = -log_f(1.0f - w);
    return Sample{w, hh};
}

inline uint32_t trunc_byte(float v) { return static_cast<uint32_t>(static_cast<int>(v)); }

}  // namespace

uint8_t generated_top(float h0) {
    // The range is tested before the cast because converting an out-of-range float is undefined. A
    // height of 20.7 gives 42.3, so top 42.
    const float t = 63.0f - h0;
    if (t >= 63.0f) return 63;
    if (t > 0.0f) return static_cast<uint8_t>(static_cast<int>(t));
    return 0;
}

GenColour generated_colour(float w0, float w1, float w2, float h0, float grass_noise) {
    float dx = w1 - w0;
    float dy = w2 - w0;
    // Matches the 0.1 offset of the slope samples, and keeps len above zero on flat ground.
    float dz = -0.1f;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx = dx / len;
    dy = dy / len;
    dz = dz / len;

    float c[3] = {kRock[0], kRock[1], kRock[2]};
    const float g = clamp01((-dz > 0.0f ? -dz : 0.0f) * 1.4f - w0 / 32.0f + grass_noise * 0.3f);
    for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] + (kGrass[ch] - c[ch]) * g;
    // Strongest (0.7) halfway between rock and grass, zero at either end.
    const float t = (1.0f - 2.0f * std::fabs(g - 0.5f)) * 0.7f;
    for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] + (kTint[ch] - c[ch]) * t;
    const float wet = clamp01((h0 - w0) * 1.5f);
    const float d = 1.0f - 0.2f * wet;
    for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] + (kWater[ch] * d - c[ch]) * wet;

    uint32_t amb[3];
    uint32_t m = 0;
    for (int ch = 0; ch < 3; ++ch) {
        float a = c[ch] * 0.3f;
        a = a < 0.0f ? 0.0f : (a > 255.0f ? 255.0f : a);
        amb[ch] = trunc_byte(a);
        if (amb[ch] > m) m = amb[ch];
    }

    // The divisor is the length of the light vector (0.5, 0.25, -1). Flat ground gets about 1.05,
    // so rock red 140 becomes 146 lit plus 42 ambient.
    const float light = (0.5f * dx + 0.25f * dy - dz) * 1.2f / std::sqrt(1.3125f);
    const float cap = static_cast<float>(255u - m);
    uint32_t lit[3];
    for (int ch = 0; ch < 3; ++ch) {
        float v = c[ch] * light;
        v = v > 0.0f ? v : 0.0f;
        v = v < cap ? v : cap;
        lit[ch] = trunc_byte(v);
    }
    return GenColour{(lit[0] << 16) | (lit[1] << 8) | lit[2], (amb[0] << 16) | (amb[1] << 8) | amb[2]};
}

void generate_heights(uint32_t seed, Rng& rng, uint32_t* out, GenStats* stats) {
    rng_seed(rng, seed);
    Noise n;
    noise_seed(n, rng);
    const Octaves o = make_octaves();

    for (int y = 0; y < kGenSide; ++y) {
        for (int x = 0; x < kGenSide; ++x) {
            const float fx = static_cast<float>(x) * 0.5f;
            const float fy = static_cast<float>(y) * 0.5f;
            // All three samples get the same x, so the sine band's own phase adds nothing to the
            // slope.
            const Sample s0 = sample(n, o, x, (fx + 0.0f) / 64.0f, (fy + 0.0f) / 64.0f);
            const Sample s1 = sample(n, o, x, (fx + 0.1f) / 64.0f, (fy + 0.0f) / 64.0f);
            const Sample s2 = sample(n, o, x, (fx + 0.0f) / 64.0f, (fy + 0.1f) / 64.0f);
            const float grass =
                noise3(n, static_cast<float>(x) / 64.0f, static_cast<float>(y) / 64.0f, 0.3f, 15);
            const GenColour col = generated_colour(s0.w, s1.w, s2.w, s0.h, grass);

            const float t = 63.0f - s0.h;
            if (stats != nullptr) {
                // Compared with 64 and -1, not 63 and 0, because truncation alone already brings
                // 63.5 to 63 and -0.5 to 0.
                if (t >= 64.0f) ++stats->tops_held_high;
                if (t <= -1.0f) ++stats->tops_held_low;
            }
            const uint32_t top = generated_top(s0.h);
            // Bytes add without carry: the lit part is capped at 255 - the
            // largest ambient byte.
            out[x + kGenSide * y] = (top << 24) | (col.lit + col.ambient);
        }
    }
}

void map_generate(World& w, uint32_t seed) {
    // Reseeding w.rng restarts the world's own random sequence. The built map is left pending for
    // map_index_columns, which adds the shading.
    auto heights = std::make_unique<uint32_t[]>(kGenColumns);
    generate_heights(seed, w.rng, heights.get());
    map_build_from_heights(w, heights.get());
}
