/*
 * Seeds and samples repeating 3D gradient noise. Seeding shuffles a permutation and derives
 * gradient indices from it; sampling hashes the eight corners of the cell around a point through
 * those tables, then blends the corners' gradient values. Tables must be seeded before noise3
 * reads them, and sampling leaves them unchanged.
 */
#include "world/noise.h"

#include <cmath>

void noise_seed(Noise& n, Rng& rng) {
    for (int i = 0; i < 256; ++i) n.p[i] = static_cast<uint8_t>(i);
    // Fisher-Yates with a 15-bit draw scaled to 0..i.
    for (int i = 255; i >= 1; --i) {
        const int r = rng_next(rng);
        // At i = 255 a draw of 16384 gives 128 and the largest, 32767, gives 255, so j never
        // passes i.
        const int j = (r * (i + 1)) >> 15;
        const uint8_t t = n.p[i];
        n.p[i] = n.p[j];
        n.p[j] = t;
    }
    // Copy only after the shuffle, and before g is filled, since g reads all 512 entries.
    for (int i = 0; i < 256; ++i) n.p[256 + i] = n.p[i];
    for (int i = 0; i < 512; ++i) n.g[i] = static_cast<uint8_t>(n.p[i] & 15);
}

namespace {

// Each gradient is (+/-first) + (+/-second) with first, second taken from
// (u, v, w); multiplying by +/-1 is exact, so this equals the written sums.
struct GradTerm {
    uint8_t first;
    uint8_t second;
    float first_sign;
    float second_sign;
};

// Twelve distinct gradients; the last four rows repeat earlier ones so that a 4-bit index always
// hits an entry.
constexpr GradTerm kGrad[16] = {
    {0, 1, 1.0f, 1.0f},  {0, 1, -1.0f, 1.0f},  {0, 1, 1.0f, -1.0f},  {0, 1, -1.0f, -1.0f},
    {0, 2, 1.0f, 1.0f},  {0, 2, -1.0f, 1.0f},  {0, 2, 1.0f, -1.0f},  {0, 2, -1.0f, -1.0f},
    {1, 2, 1.0f, 1.0f},  {1, 2, -1.0f, 1.0f},  {1, 2, 1.0f, -1.0f},  {1, 2, -1.0f, -1.0f},
    {0, 1, 1.0f, 1.0f},  {0, 1, -1.0f, 1.0f},  {1, 2, 1.0f, -1.0f},  {1, 2, -1.0f, -1.0f},
};

inline float grad(int h, float u, float v, float w) {
    const float c[3] = {u, v, w};
    const GradTerm& t = kGrad[h & 15];
    return c[t.first] * t.first_sign + c[t.second] * t.second_sign;
}

inline float fade(float t) { return t * t * (3.0f - 2.0f * t); }

inline float lerp(float p, float q, float s) { return p + (q - p) * s; }

}  // namespace

float noise_grad(int h, float u, float v, float w) { return grad(h, u, v, w); }

float noise3(const Noise& n, float x, float y, float z, int mask) {
    // Floor, not truncation, keeps the fraction from going negative: x = -0.25 gives cell -1 and
    // fraction 0.75.
    const int i = static_cast<int>(std::floor(x));
    const int j = static_cast<int>(std::floor(y));
    const int k = static_cast<int>(std::floor(z));
    const float fx = x - static_cast<float>(i);
    const float fy = y - static_cast<float>(j);
    const float fz = z - static_cast<float>(k);
    // The mask must be a power of two minus one, at most 255: table sums then stay within 255 +
    // 255 = 510. Cell -1 wraps to the mask itself.
    const int ix = i & mask, ix1 = (i + 1) & mask;
    const int iy = j & mask, iy1 = (j + 1) & mask;
    const int iz = k & mask, iz1 = (k + 1) & mask;

    const int a = n.p[ix], aa = n.p[a + iy], ab = n.p[a + iy1];
    const int b = n.p[ix1], ba = n.p[b + iy], bb = n.p[b + iy1];

    const float c000 = grad(n.g[aa + iz], fx, fy, fz);
    const float c100 = grad(n.g[ba + iz], fx - 1.0f, fy, fz);
    const float c010 = grad(n.g[ab + iz], fx, fy - 1.0f, fz);
    const float c110 = grad(n.g[bb + iz], fx - 1.0f, fy - 1.0f, fz);
    const float c001 = grad(n.g[aa + iz1], fx, fy, fz - 1.0f);
    const float c101 = grad(n.g[ba + iz1], fx - 1.0f, fy, fz - 1.0f);
    const float c011 = grad(n.g[ab + iz1], fx, fy - 1.0f, fz - 1.0f);
    const float c111 = grad(n.g[bb + iz1], fx - 1.0f, fy - 1.0f, fz - 1.0f);

    // The fade is flat at 0 and 1, so slopes match across cell borders; 0.25 becomes 0.15625.
    const float sx = fade(fx), sy = fade(fy), sz = fade(fz);
    const float x00 = lerp(c000, c001, sz);
    const float x10 = lerp(c100, c101, sz);
    const float x01 = lerp(c010, c011, sz);
    const float x11 = lerp(c110, c111, sz);
    const float y0 = lerp(x00, x01, sy);
    const float y1 = lerp(x10, x11, sy);
    return lerp(y0, y1, sx);
}
