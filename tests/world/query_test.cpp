#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "game/player.h"
#include "world/queries.h"
#include "world/world.h"
#include "world_fixture.h"


TEST(Queries, SolidTestsAndTheirTwoBottomForms) {
    auto w = make_flat_world(40);
    remove_block(*w, 10, 10, 62);  // air at 62 with the bottom layer under it
    struct Case {
        const char* name;
        bool got;
        bool want;
    };
    const Case cases[] = {
        {"left of the map is solid", is_solid(*w, -0.5f, 10, 10), true},
        {"right of the map is solid", is_solid(*w, 512.0f, 10, 10), true},
        {"above the map is air", is_solid(*w, 10, 10, -0.1f), false},
        {"NaN is outside, solid", is_solid(*w, std::nanf(""), 10, 10), true},
        {"huge z is solid", is_solid(*w, 10, 10, 1e30f), true},
        {"z 63.5 answers layer 62 (air)", is_solid(*w, 10.5f, 10.5f, 63.5f), false},
        {"z 63.5 elsewhere (solid 62)", is_solid(*w, 11.5f, 10.5f, 63.5f), true},
        {"in-map test outside is air", is_solid_in_map(*w, -1, 0, 63), false},
        {"in-map test at the bottom", is_solid_in_map(*w, 10, 10, 63), true},
        {"in-map test in the hole", is_solid_in_map(*w, 10, 10, 62), false},
        {"wrapped -1 tests column 511", is_solid_wrapped(*w, -1, 0, 63), true},
        {"wrapped z 64 is solid", is_solid_wrapped(*w, 3, 3, 64), true},
        {"wrapped negative z is air", is_solid_wrapped(*w, 3, 3, -1), false},
        {"wrapped 62 form: z 63 tests 62", is_solid_wrapped_62(*w, 10 + 512, 10, 63), false},
        {"wrapped: z 63 itself", is_solid_wrapped(*w, 10, 10, 63), true},
        {"above the top", is_solid_in_map(*w, 10, 10, 39), false},
        {"the top", is_solid_in_map(*w, 10, 10, 40), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Queries, FloorHeightAndFloorBelow) {
    auto w = make_flat_world(40);
    // Column (30, 30): a slab at 20..21 above the ground at 40.
    build_block(*w, 30, 30, 21, 1);
    build_block(*w, 30, 30, 20, 1);
    EXPECT_EQ(floor_height(*w, 30, 30), 20);
    EXPECT_EQ(floor_below(*w, 30, 30, 5), 20);    // above everything
    EXPECT_EQ(floor_below(*w, 30, 30, 21), 21);   // solid
    EXPECT_EQ(floor_below(*w, 30, 30, 25), 40);   // in the air gap
    EXPECT_EQ(floor_below(*w, 30, 30, 50), 50);
    auto bottom = make_flat_world(63);
    EXPECT_EQ(floor_height(*bottom, 7, 7), 63);
}

TEST(Queries, RandomPointInRectSkipsBottomOnlyColumns) {
    // Left half bottom only, right half at 30.
    auto w = make_world([](int x, int) { return x < 256 ? 63 : 30; });
    rng_seed(w->rng, 7);
    for (int i = 0; i < 50; ++i) {
        const Vec3 p = random_point_in_rect(*w, 250, 100, 262, 110);
        EXPECT_GE(p.x, 256.5f);
        EXPECT_LT(p.x, 262.0f);
        EXPECT_EQ(p.x - std::floor(p.x), 0.5f);
        EXPECT_GE(p.y, 100.5f);
        EXPECT_LT(p.y, 110.0f);
        EXPECT_EQ(p.z, 30.0f);
    }
    // Only bottom-only columns: the 32nd try is kept; 64 draws are used.
    rng_seed(w->rng, 99);
    Rng copy = w->rng;
    const Vec3 p = random_point_in_rect(*w, 0, 0, 100, 100);
    for (int i = 0; i < 62; ++i) rng_next(copy);
    const int r1 = rng_next(copy), r2 = rng_next(copy);
    EXPECT_EQ(p.x, static_cast<float>(r1 % 100) + 0.5f);
    EXPECT_EQ(p.y, static_cast<float>(r2 % 100) + 0.5f);
    EXPECT_EQ(p.z, 63.0f);
    EXPECT_EQ(w->rng.state, copy.state);
}

TEST(Queries, RandomPointNearStaysInItsSquareAndInTheMap) {
    auto w = make_flat_world(30);
    rng_seed(w->rng, 3);
    for (int i = 0; i < 100; ++i) {
        const Vec3 p = random_point_near(*w, 100.0f, 200.0f, 0.0f, 64, 32);
        EXPECT_GE(p.x, 100.5f);
        EXPECT_LE(p.x, 163.5f);
        EXPECT_GE(p.y, 200.5f);
        EXPECT_LE(p.y, 263.5f);
        EXPECT_EQ(p.z, 30.0f);
    }
    for (int i = 0; i < 100; ++i) {
        const Vec3 p = random_point_near(*w, 500.0f, 5.0f, 0.0f, 64, 0);
        EXPECT_LE(p.x, 511.5f);
        EXPECT_GE(p.y, 0.5f);
    }
    const Vec3 nan = random_point_near(*w, std::nanf(""), 5.0f, 0.0f, 8, 0);
    EXPECT_EQ(nan.x, 0.5f);
}

TEST(Queries, LineOfSightCases) {
    auto w = make_flat_world(40);
    build_block(*w, 35, 10, 20, 1);  // 35 cells along x from the start below
    build_block(*w, 12, 10, 20, 1);
    build_block(*w, 35, 11, 20, 1);
    struct Case {
        const char* name;
        float a[3], b[3];
        int want;
    };
    const Case cases[] = {
        {"same cell", {10.2f, 10.5f, 20.5f}, {10.8f, 10.6f, 20.9f}, 1},
        {"open air along y", {10.5f, 20.5f, 20.5f}, {10.5f, 40.5f, 20.5f}, 1},
        {"a block in the way", {10.5f, 10.5f, 20.5f}, {20.5f, 10.5f, 20.5f}, 0},
        {"the end cell is tested", {10.5f, 10.5f, 20.5f}, {12.5f, 10.5f, 20.5f}, 0},
        {"the start cell is not", {12.5f, 10.5f, 20.5f}, {13.5f, 10.5f, 20.5f}, 1},
        {"into the ground", {50.5f, 50.5f, 30.5f}, {50.5f, 50.5f, 45.5f}, 0},
        {"only 32 cells are tested", {0.5f, 11.5f, 20.5f}, {40.5f, 11.5f, 20.5f}, 1},
        {"within 32 cells", {13.5f, 11.5f, 20.5f}, {36.5f, 11.5f, 20.5f}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line_of_sight(*w, c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2]), c.want) << c.name;
    }
    // Cells come out as v - 0.5 rounded half to even: 2.0 -> 1.5 -> 2, 3.0 -> 2.5 -> 2.
    int32_t cells[32][3];
    EXPECT_EQ(line_of_sight_cells(2.0f, 0.6f, 0.6f, 3.0f, 0.6f, 0.6f, cells), 0);
    // Non-finite input never walks wild.
    EXPECT_LE(line_of_sight_cells(std::nanf(""), 1, 1, 1e30f, 1, 1, cells), 32);
}

TEST(Queries, LineOfSightWalksFaceNeighboursAndNeverPassesTheEndCell) {
    uint32_t seed = 2024;
    auto rnd = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    auto cell = [](float v) { return static_cast<int32_t>(std::nearbyint(v - 0.5f)); };
    // Segments on which rounding once pointed the walk past its end cell.
    const float known[][6] = {
        {20, 2, 15.2003469f, 6, 8, 15},
        {3.31408501f, 14.7154408f, 18.7322941f, 18, 2, 15.5247068f},
        {19.9202175f, 12.1557159f, 1, 7, 15, 1},
        {4, 4.01906395f, 3.91292453f, 13, 5.82676315f, 14},
        {9, 0, 5.84248066f, 9, 13, 16},
    };
    auto coordinate = [&rnd]() {
        // Whole and half values often: exact cell boundaries.
        const int kind = static_cast<int>(rnd(0, 3));
        return kind == 0 ? std::round(rnd(0, 20)) : (kind == 1 ? std::round(rnd(0, 40)) * 0.5f : rnd(0, 20));
    };
    int32_t cells[32][3];
    for (int i = 0; i < 40000; ++i) {
        float a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            if (i < 5) {
                a[k] = known[i][k];
                b[k] = known[i][3 + k];
            } else {
                a[k] = coordinate();
                b[k] = i % 4 == k ? a[k] : coordinate();
            }
        }
        const int n = line_of_sight_cells(a[0], a[1], a[2], b[0], b[1], b[2], cells);
        int32_t s[3], e[3], prev[3];
        int total = 0;
        for (int k = 0; k < 3; ++k) {
            s[k] = cell(a[k]);
            e[k] = cell(b[k]);
            prev[k] = s[k];
            total += std::abs(e[k] - s[k]);
        }
        ASSERT_EQ(n, std::min(total, 32)) << i;
        for (int j = 0; j < n; ++j) {
            int moved = 0;
            for (int k = 0; k < 3; ++k) {
                moved += std::abs(cells[j][k] - prev[k]);
                ASSERT_GE(cells[j][k], std::min(s[k], e[k])) << i << " step " << j;
                ASSERT_LE(cells[j][k], std::max(s[k], e[k])) << i << " step " << j;
                prev[k] = cells[j][k];
            }
            ASSERT_EQ(moved, 1) << i << " step " << j;
        }
        if (n == total) {
            for (int k = 0; k < 3; ++k) ASSERT_EQ(prev[k], e[k]) << i;
        }
    }
}

TEST(Queries, AimBoxAndDistance) {
    Player p;
    p.eye = {100, 100, 30};
    p.forward = {1, 0, 0};
    p.strafe = {0, 1, 0};
    p.height = {0, 0, 1};
    EXPECT_TRUE(is_in_aim_box(p, 200.0f, 101.9f, 30.0f, 2.0f));
    EXPECT_FALSE(is_in_aim_box(p, 200.0f, 102.1f, 30.0f, 2.0f));
    EXPECT_FALSE(is_in_aim_box(p, 200.0f, 100.0f, 32.5f, 2.0f));
    EXPECT_FALSE(is_in_aim_box(p, 0.0f, 100.0f, 30.0f, 2.0f));  // straight behind
    EXPECT_FALSE(is_in_aim_box(p, 100.0f, 100.0f, 30.0f, 2.0f));  // at the eye: no direction
    EXPECT_FLOAT_EQ(distance3(0, 0, 0, 3, 4, 12), 13.0f);
    EXPECT_FLOAT_EQ(distance3(1, 1, 1, 1, 1, 1), 0.0f);
}

// The long walk (fair play's, past the rules' 32 cells, reading the kept
// column tops) visits the very cells of the rules' walk, in order. On a map
// solid everywhere, a callback that calls every solid cell air sees each
// cell the long walk visits.
TEST(Queries, LongLineOfSightVisitsTheCellsOfTheRulesWalk) {
    auto w = make_flat_world(0);
    struct Seen {
        std::vector<std::array<int32_t, 3>> cells;
    } seen;
    auto record = [](const void* c, int x, int y, int z) {
        static_cast<Seen*>(const_cast<void*>(c))->cells.push_back({x, y, z});
        return true;
    };
    uint32_t seed = 77;
    auto rnd = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    int32_t cells[32][3];
    for (int i = 0; i < 200000; ++i) {
        float a[3], b[3];
        const float reach = i % 2 == 0 ? 12.0f : 140.0f;  // within the rules' 32 cells, and far past them
        for (int k = 0; k < 3; ++k) {
            const float lo = k == 2 ? 0.0f : -reach, hi = k == 2 ? 63.0f : 512.0f + reach;
            a[k] = i % 5 == 0 ? std::round(rnd(lo, hi) * 2.0f) * 0.5f : rnd(lo, hi);
            b[k] = i % 7 == k ? a[k] : a[k] + (k == 2 ? rnd(-63.0f, 63.0f) : rnd(-reach, reach));
            if (k == 2) b[k] = std::min(63.0f, std::max(0.0f, b[k]));
        }
        seen.cells.clear();
        const int clear = line_of_sight_long(*w, a[0], a[1], a[2], b[0], b[1], b[2], 512, record, &seen);
        const int n = line_of_sight_cells(a[0], a[1], a[2], b[0], b[1], b[2], cells);
        ASSERT_EQ(clear, 1) << i;
        ASSERT_GE(seen.cells.size(), static_cast<size_t>(n)) << i;
        if (n < 32) {
            ASSERT_EQ(seen.cells.size(), static_cast<size_t>(n)) << i;
        }
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(seen.cells[static_cast<size_t>(j)][static_cast<size_t>(k)], cells[j][k]) << i << " step " << j;
        // Past the rules' 32 cells it still moves to a face neighbour each step
        // and ends in the end cell.
        for (size_t j = 1; j < seen.cells.size(); ++j) {
            int moved = 0;
            for (int k = 0; k < 3; ++k) moved += std::abs(seen.cells[j][static_cast<size_t>(k)] - seen.cells[j - 1][static_cast<size_t>(k)]);
            ASSERT_EQ(moved, 1) << i << " step " << j;
        }
        if (!seen.cells.empty() && seen.cells.size() < 512) {
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(seen.cells.back()[static_cast<size_t>(k)], static_cast<int32_t>(std::nearbyint(b[k] - 0.5f))) << i;
        }
    }
}
