/*
 * Compares the text builder's numbers with snprintf's, then checks how joined pieces are cut at
 * the end of a buffer. Two small helpers each return one number as a string, one from either side,
 * so a test only compares strings. Chosen edge values come first, then a seeded random sweep.
 */
#include "core/fixed_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string fixed(double v, int decimals) {
    // Large enough for the longest value used here: -2e300 without decimals takes 302 characters.
    char b[512];
    FixedText t = fixed_text(b, sizeof b);
    text_put_fixed(t, v, decimals);
    return b;
}

std::string printf_fixed(double v, int decimals) {
    char b[512];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

TEST(FixedText, WritesWhatPrintfWritesForFloats) {
    // Ties, signs, zeros, carries into the whole part, and the far ends.
    const float cases[] = {0.0f,     -0.0f,    0.005f,   0.015f,  0.125f,   -0.125f, 0.0625f,   2.5f,
                           3.5f,     -2.5f,    0.999f,   9.9951f, -0.0001f, 511.99f, 1e-8f,    1e9f,
                           -3.4e12f, 16777217.0f, 290.605f, 0.5f, 1.5f, -1e14f};
    for (float f : cases)
        for (int d = 0; d <= 3; ++d) EXPECT_EQ(fixed(f, d), printf_fixed(f, d)) << f << " with " << d << " decimals";
    // The constant seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-600.0f, 600.0f);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 100000; ++i) {
        const float near = pos(rng);
        uint32_t b = bits(rng);
        float any;
        // Copying raw bits reaches values a range would miss, such as infinities, NaNs and
        // subnormals.
        std::memcpy(&any, &b, sizeof any);
        const int d = i % 4;
        ASSERT_EQ(fixed(near, d), printf_fixed(near, d)) << near;
        ASSERT_EQ(fixed(any, d), printf_fixed(any, d)) << any;
    }
}

TEST(FixedText, DoublesWithoutDecimalsAndWhatPrintfKeeps) {
    // 530.5 and 531.5 are exact ties and go to the even neighbour, 530 and 532.
    for (double v : {530.4999999, 530.5, 531.5, -0.4, 1e15, -2e300, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(fixed(v, 0), printf_fixed(v, 0)) << v;
    EXPECT_EQ(fixed(1.23456, 7), "1.235");  // decimals held to 3
    EXPECT_EQ(fixed(1.5, -1), "2");
}

TEST(FixedText, JoinsPiecesAndCutsToTheBuffer) {
    char b[16];
    FixedText t = fixed_text(b, sizeof b);
    text_put(t, "eye (");
    text_put_fixed(t, 1.25f, 2);
    text_put(t, ", ");
    text_put_int(t, -9223372036854775807LL - 1);
    // The pieces take 5, 4 and 2 characters, so 4 of the buffer's 15 are left for the number; the
    // 16th byte is the terminator.
    EXPECT_STREQ(b, "eye (1.25, -922");
    EXPECT_EQ(t.n, 15u);
    // One byte has room for the terminator alone, which must replace the x.
    char one[1] = {'x'};
    FixedText none = fixed_text(one, 1);
    text_put(none, "abc");
    text_put_int(none, 5);
    EXPECT_EQ(one[0], 0);
}

}  // namespace
