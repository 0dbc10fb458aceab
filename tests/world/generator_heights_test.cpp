#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "world/generator.h"

namespace {

uint8_t top_of(uint32_t word) { return static_cast<uint8_t>(word >> 24); }
int red(uint32_t word) { return static_cast<int>((word >> 16) & 0xff); }
int green(uint32_t word) { return static_cast<int>((word >> 8) & 0xff); }
int blue(uint32_t word) { return static_cast<int>(word & 0xff); }

struct TopCase {
    float h0;
    int top;
};

TEST(GeneratedTop, TruncatesAndHoldsTopsInsideTheColumn) {
    const TopCase cases[] = {
        {0.0f, 63},      {0.5f, 62},   {20.0f, 43},     {62.9f, 0},  {63.0f, 0},
        {-0.5f, 63},     // 63.5 truncates to 63
        {-1.0f, 63},     // would be 64: below the bottom layer
        {-30.0f, 63},    {63.5f, 0},   {70.0f, 0},      // would be negative: above the sky
        {1e30f, 0},      {-1e30f, 63},
    };
    for (const TopCase& c : cases) EXPECT_EQ(generated_top(c.h0), c.top) << "h0=" << c.h0;
}

struct ColourCase {
    const char* what;
    float w0, w1, w2, h0, grass;
    int r, g, b;  // ambient + lit, worked out by hand
};

TEST(GeneratedColour, AmbientPlusLitForTypicalColumns) {
    const ColourCase cases[] = {
        // Flat and low: full grass, no tint, dry; light 1.2 / sqrt(1.3125).
        {"flat grass", 10, 10, 10, 10, 0, 21 + 75, 24 + 83, 9 + 33},
        // Deep river bed: water at 0.8 strength over grass.
        {"river bed", -2, -2, -2, 0, 0, 14 + 50, 24 + 83, 28 + 100},
        // Grass weight one half: halfway rock/grass, then the edge tint at 0.7.
        {"grass edge", 28.8f, 28.8f, 28.8f, 28.8f, 0, 23 + 83, 25 + 89, 15 + 52},
        // Steep slope facing the light: bare rock, lit at about 0.534.
        {"lit rock", 20, 30, 20, 20, 0, 42 + 74, 37 + 66, 34 + 61},
        // Steep slope facing away: ambient only.
        {"shadowed rock", 20, 10, 20, 20, 0, 42, 37, 34},
    };
    for (const ColourCase& c : cases) {
        const GenColour col = generated_colour(c.w0, c.w1, c.w2, c.h0, c.grass);
        const uint32_t sum = col.lit + col.ambient;
        EXPECT_EQ(red(sum), c.r) << c.what;
        EXPECT_EQ(green(sum), c.g) << c.what;
        EXPECT_EQ(blue(sum), c.b) << c.what;
        EXPECT_EQ(sum >> 24, 0u) << c.what;
    }
}

TEST(GeneratedColour, BytesNeverCarryWhateverTheInputs) {
    const float values[] = {-1e6f, -40, -1, 0, 0.5f, 30, 63, 1e6f};
    for (float w0 : values)
        for (float w1 : values)
            for (float h0 : values)
                for (float grass : {-2.0f, 0.0f, 2.0f}) {
                    const GenColour c = generated_colour(w0, w1, w0, h0, grass);
                    for (int shift : {0, 8, 16}) {
                        const uint32_t a = (c.ambient >> shift) & 0xff;
                        const uint32_t l = (c.lit >> shift) & 0xff;
                        ASSERT_LE(a + l, 255u);
                    }
                    ASSERT_EQ((c.lit | c.ambient) >> 24, 0u);
                }
}

// One whole map, generated once for the suite. Seed 53 has spots where the
// octave sum pushes the computed top below the bottom layer.
class GeneratedMap : public ::testing::Test {
protected:
    static constexpr uint32_t kSeed = 53;

    static void SetUpTestSuite() {
        map_ = new uint32_t[kGenColumns];
        rng_ = new Rng;
        generate_heights(kSeed, *rng_, map_, &stats_);
    }
    static void TearDownTestSuite() {
        delete[] map_;
        delete rng_;
        map_ = nullptr;
        rng_ = nullptr;
    }

    static uint32_t at(int x, int y) { return map_[x + kGenSide * y]; }

    static uint32_t* map_;
    static Rng* rng_;
    static GenStats stats_;
};

uint32_t* GeneratedMap::map_ = nullptr;
Rng* GeneratedMap::rng_ = nullptr;
GenStats GeneratedMap::stats_;

TEST_F(GeneratedMap, SameSeedSameArrayAndNoHiddenState) {
    auto other = std::make_unique<uint32_t[]>(kGenColumns);
    Rng rng;
    rng_seed(rng, 999);  // whatever the shared generator held before
    generate_heights(2, rng, other.get());
    EXPECT_NE(0, std::memcmp(other.get(), map_, kGenColumns * sizeof(uint32_t)));

    generate_heights(kSeed, rng, other.get());
    EXPECT_EQ(0, std::memcmp(other.get(), map_, kGenColumns * sizeof(uint32_t)));
    EXPECT_EQ(rng.state, rng_->state);
}

TEST_F(GeneratedMap, LeavesTheSharedGeneratorAfterTheShuffle) {
    Rng expect;
    rng_seed(expect, kSeed);
    for (int i = 0; i < 255; ++i) rng_next(expect);
    EXPECT_EQ(rng_->state, expect.state);
}

TEST_F(GeneratedMap, OutOfRangeTopsAreHeldAtTheBottomLayer) {
    EXPECT_GT(stats_.tops_held_high, 0u);
    for (int i = 0; i < kGenColumns; ++i) ASSERT_LE(top_of(map_[i]), 63) << "column " << i;
}

TEST_F(GeneratedMap, RiverBedsAreWaterColouredAndLandIsNot) {
    int river = 0, bluish_river = 0;
    for (int i = 0; i < kGenColumns; ++i) {
        const uint32_t w = map_[i];
        if (top_of(w) == 63) {
            ++river;
            if (blue(w) > red(w)) ++bluish_river;
        } else {
            ASSERT_LE(blue(w), red(w)) << "land column " << i;
        }
    }
    // Shore columns mix in some grass or rock; the beds themselves are blue.
    EXPECT_GT(river, kGenColumns / 50);
    EXPECT_GT(bluish_river * 4, river * 3);
}

TEST_F(GeneratedMap, TerrainJoinsAcrossTheMapEdges) {
    // The seam between column 511 and column 0 (and row 511 and row 0) must
    // be no rougher than the roughest step between interior neighbours.
    int inner = 0, seam = 0;
    for (int a = 0; a < kGenSide; ++a) {
        for (int b = 1; b < kGenSide; ++b) {
            inner = std::max(inner, std::abs(top_of(at(b, a)) - top_of(at(b - 1, a))));
            inner = std::max(inner, std::abs(top_of(at(a, b)) - top_of(at(a, b - 1))));
        }
        seam = std::max(seam, std::abs(top_of(at(0, a)) - top_of(at(kGenSide - 1, a))));
        seam = std::max(seam, std::abs(top_of(at(a, 0)) - top_of(at(a, kGenSide - 1))));
    }
    EXPECT_LE(seam, inner);
    EXPECT_LE(seam, 8);
}

}  // namespace
