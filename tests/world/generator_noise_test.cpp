/*
 * Pins down the gradient noise under the terrain, from the gradient table up to the blended value.
 * The seeding tests check the shuffled table and how far it advances the generator it draws from.
 * The fixture then seeds one fixed table and compares noise3 with a slower sum over the eight cell
 * corners, using the same table and noise_grad. The last test relies on exact equality, at lattice
 * points and one period apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "world/noise.h"

namespace {

struct GradCase {
    int h;
    float expected;  // at (u, v, w) = (1, 2, 4)
};

TEST(NoiseGrad, EveryGradientIndexPicksItsSignedPair) {
    // Each value is a signed sum of two of the three coordinates: index 1 gives -1 + 2 = 1 and
    // index 6 gives 1 - 4 = -3. Indices 12 to 15 repeat the values of 0, 1, 10 and 11.
    const GradCase cases[] = {
        {0, 3.0f},  {1, 1.0f},  {2, -1.0f},  {3, -3.0f}, {4, 5.0f},   {5, 3.0f},
        {6, -3.0f}, {7, -5.0f}, {8, 6.0f},   {9, 2.0f},  {10, -2.0f}, {11, -6.0f},
        {12, 3.0f}, {13, 1.0f}, {14, -2.0f}, {15, -6.0f},
    };
    for (const GradCase& c : cases) {
        EXPECT_EQ(noise_grad(c.h, 1.0f, 2.0f, 4.0f), c.expected) << "h=" << c.h;
    }
}

TEST(NoiseSeed, ShufflesAPermutationWithExactly255Draws) {
    for (uint32_t seed : {0u, 1u, 53u, 0xffffffffu}) {
        Rng rng;
        rng_seed(rng, seed);
        Noise n;
        noise_seed(n, rng);

        std::set<int> seen(n.p, n.p + 256);
        EXPECT_EQ(seen.size(), 256u) << "seed " << seed;
        // The second copy lets a lookup add two numbers up to 255 each, at most 510, without
        // wrapping the index.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(n.p[256 + i], n.p[i]);
        for (int i = 0; i < 512; ++i) EXPECT_EQ(n.g[i], n.p[i] & 15);

        // The shared generator continues from here, so the draw count matters.
        Rng expect;
        rng_seed(expect, seed);
        for (int i = 0; i < 255; ++i) rng_next(expect);
        EXPECT_EQ(rng.state, expect.state) << "seed " << seed;
    }
}

TEST(NoiseSeed, DifferentSeedsGiveDifferentPermutations) {
    Rng a, b;
    rng_seed(a, 1);
    rng_seed(b, 2);
    Noise na, nb;
    noise_seed(na, a);
    noise_seed(nb, b);
    EXPECT_NE(0, std::memcmp(na.p, nb.p, sizeof na.p));
}

class Noise3 : public ::testing::Test {
protected:
    void SetUp() override {
        Rng rng;
        rng_seed(rng, 12345);
        noise_seed(n, rng);
    }

    // Trilinear blend written as a weighted sum over the eight corners, each
    // corner hashed as g[p[p[x] + y] + z]: a different route to the same value.
    double reference(double x, double y, double z, int mask) const {
        // Floor, not a plain cast, keeps the fractions below in [0, 1) for negative coordinates
        // too.
        const int i = static_cast<int>(std::floor(x));
        const int j = static_cast<int>(std::floor(y));
        const int k = static_cast<int>(std::floor(z));
        const double f[3] = {x - i, y - j, z - k};
        // The fade maps 0 to 0 and 1 to 1 with zero slope at both ends, so neighbouring cells meet
        // smoothly.
        auto fade = [](double t) { return t * t * (3.0 - 2.0 * t); };
        double sum = 0.0;
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 2; ++cz) {
                    // The mask wraps corners as well as cells: with mask 3, cell 3 has its far
                    // corner at (3 + 1) & 3 = 0. This is what makes the noise repeat.
                    const int h = n.g[n.p[n.p[(i + cx) & mask] + ((j + cy) & mask)] + ((k + cz) & mask)];
                    const double weight = (cx ? fade(f[0]) : 1.0 - fade(f[0])) *
                                          (cy ? fade(f[1]) : 1.0 - fade(f[1])) *
                                          (cz ? fade(f[2]) : 1.0 - fade(f[2]));
                    sum += weight * noise_grad(h, static_cast<float>(f[0] - cx),
                                               static_cast<float>(f[1] - cy),
                                               static_cast<float>(f[2] - cz));
                }
        return sum;
    }

    Noise n;
};

TEST_F(Noise3, MatchesCornerWeightedSumAndStaysBounded) {
    Rng pick;
    rng_seed(pick, 7);
    for (int mask : {3, 15, 255}) {
        for (int s = 0; s < 500; ++s) {
            const float x = static_cast<float>(rng_next(pick)) / 64.0f;
            const float y = static_cast<float>(rng_next(pick)) / 64.0f;
            const float z = static_cast<float>(rng_next(pick)) / 1024.0f;
            const float v = noise3(n, x, y, z, mask);
            ASSERT_NEAR(v, reference(x, y, z, mask), 1e-5) << x << "," << y << "," << z << " m=" << mask;
            // A gradient adds two offsets of magnitude at most 1, and the blend is a weighted
            // average, so 2 cannot be exceeded.
            ASSERT_LE(std::fabs(v), 2.0f);
        }
    }
}

TEST_F(Noise3, ZeroOnLatticePointsAndPeriodicInTheMask) {
    // At a lattice point the cell's own corner has zero offsets, hence a zero gradient, and the
    // other seven corners have zero weight.
    EXPECT_EQ(noise3(n, 0.0f, 0.0f, 0.0f, 255), 0.0f);
    EXPECT_EQ(noise3(n, 7.0f, 3.0f, 9.0f, 15), 0.0f);
    // Dyadic points shift exactly, so the repeat is bit for bit.
    for (int mask : {3, 7, 63}) {
        // Mask 3 repeats every 4 units, so x = 0.25 and x = 4.25 must agree.
        const float period = static_cast<float>(mask + 1);
        for (float x : {0.25f, 1.5f, 2.875f}) {
            const float v = noise3(n, x, 0.625f, 9.5f, mask);
            EXPECT_EQ(noise3(n, x + period, 0.625f, 9.5f, mask), v) << "mask " << mask;
            EXPECT_EQ(noise3(n, x, 0.625f + period, 9.5f, mask), v) << "mask " << mask;
        }
    }
}

}  // namespace
