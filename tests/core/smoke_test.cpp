/*
 * Seeds the generator with 1 and pins its first three draws to fixed values.
 */
#include <gtest/gtest.h>

#include "core/rng.h"

TEST(Rng, DrawsFollowTheSharedSequence) {
    Rng r;
    rng_seed(r, 1);
    // state 1 -> 1*214013+2531011 = 2745024 -> bits 16..30 = 41
    EXPECT_EQ(rng_next(r), 41);
    EXPECT_EQ(rng_next(r), 18467);
    EXPECT_EQ(rng_next(r), 6334);
}
