/*
 * Generates one height array twice, once directly and once through map_generate, and holds the
 * resulting map to it column by column. The map is then saved to a temporary file, loaded into a
 * second world and indexed, and the height and solidity queries are compared with the same array.
 * Each entry packs the top layer in its high byte and the colour below it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "world/generator.h"
#include "world/world.h"

namespace {

// Seed 53 has columns whose computed top lies below the bottom layer.
TEST(MapGenerate, BuildsTheArrayIntoAMapThatSavesAndLoadsBack) {
    constexpr uint32_t kSeed = 53;
    auto expected = std::make_unique<uint32_t[]>(kGenColumns);
    Rng rng;
    GenStats stats;
    generate_heights(kSeed, rng, expected.get(), &stats);
    ASSERT_GT(stats.tops_held_high, 0u);

    auto world = std::make_unique<World>();
    rng_seed(world->rng, 4242);  // start-up's seeding comes first; the generator reseeds
    map_generate(*world, kSeed);
    EXPECT_EQ(world->rng.state, rng.state);

    for (uint32_t i = 0; i < static_cast<uint32_t>(kGenColumns); ++i) {
        const uint8_t* column = column_data(*world, i);
        // Byte 1 of a column is its top layer, and its first colour word starts at byte 4.
        ASSERT_EQ(column[1], expected[i] >> 24) << "column " << i;
        uint32_t colour = 0;
        std::memcpy(&colour, column + 4, 4);
        ASSERT_EQ(colour, expected[i]) << "column " << i;
    }

    // mkstemp fills in the X's in place, so the name must be a writable array. Only the name is
    // kept.
    char name[] = "/tmp/vxg_generated_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(map_save(*world, name), 1);
    auto loaded = std::make_unique<World>();
    EXPECT_EQ(map_read_file(*loaded, std::fopen(name, "rb")), 1);
    std::remove(name);
    map_index_columns(*loaded);
    for (int x : {0, 100, 511}) {
        for (int y : {0, 300, 511}) {
            const int top = static_cast<int>(expected[x + kGenSide * y] >> 24);
            EXPECT_EQ(floor_height(*loaded, x, y), top) << x << "," << y;
            EXPECT_TRUE(is_solid_in_map(*loaded, x, y, 63));
            // Layers count downwards, so top - 1 is the air just above ground. A top of 0 has no
            // layer above it.
            if (top > 0) {
                EXPECT_FALSE(is_solid_in_map(*loaded, x, y, top - 1));
            }
        }
    }
}

}  // namespace
