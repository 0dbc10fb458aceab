#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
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

// Many lines walked side by side answer as the lines walked one by one:
// hills with blocks floating over them (cells under a column's first solid
// voxel that are air), a callback that calls some solid cells air, lines
// within one cell, off the map, too long for the side-by-side walk, and more
// lines than one batch holds.
TEST(Queries, AnyLineOfSightAnswersAsEachLineWalkedAlone) {
    auto w = make_world(hills_top);
    uint32_t seed = 5;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int i = 0; i < 3000; ++i) build_block(*w, next(512), next(512), 5 + next(20), 0x808080u);
    auto edited = [](const void*, int x, int y, int z) { return (x * 31 + y * 17 + z * 7) % 5 == 0; };
    auto rnd = [&](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next(1 << 20)) / (1 << 20); };
    for (int round = 0; round < 4000; ++round) {
        const int count = 1 + next(round % 10 == 0 ? 40 : 16);
        std::vector<SightLine> lines(static_cast<size_t>(count));
        const float ex = rnd(0.0f, 512.0f), ey = rnd(0.0f, 512.0f), ez = rnd(0.0f, 40.0f);
        for (SightLine& l : lines) {
            const int kind = next(20);
            const float reach = kind == 0 ? 2000.0f : (kind == 1 ? 0.3f : 130.0f);
            l = SightLine{ex, ey, ez, ex + rnd(-reach, reach), ey + rnd(-reach, reach), rnd(-5.0f, 66.0f)};
            if (kind == 2) l.x0 = l.x1 = std::round(l.x0);  // on a cell's border, along an axis
            if (kind == 3) l = SightLine{ex, ey, ez, ex, ey, ez};
            if (kind == 4) l.z1 = std::nextafter(1e30f, 0.0f);
        }
        int one_by_one = 0;
        for (const SightLine& l : lines)
            one_by_one |= line_of_sight_long(*w, l.x0, l.y0, l.z0, l.x1, l.y1, l.z1, 512, edited, nullptr);
        ASSERT_EQ(any_line_of_sight(*w, lines.data(), count, 512, edited, nullptr), one_by_one) << round;
        ASSERT_EQ(any_line_of_sight(*w, lines.data(), count, 512), [&] {
            for (const SightLine& l : lines)
                if (line_of_sight_long(*w, l.x0, l.y0, l.z0, l.x1, l.y1, l.z1, 512) != 0) return 1;
            return 0;
        }()) << round;
    }
    EXPECT_EQ(any_line_of_sight(*w, nullptr, 0, 512), 0);
}

// And each line walked beside others visits the very cells of its walk
// alone: the first line is walked by itself and blocked at once, the second
// then goes the side-by-side way over a map solid everywhere whose every
// cell the callback records and calls air.
TEST(Queries, LinesWalkedSideBySideVisitTheCellsOfTheirWalkAlone) {
    auto w = make_flat_world(0);
    struct Seen {
        int calls = 0;
        std::vector<std::array<int32_t, 3>> cells;
    };
    auto record = [](const void* c, int x, int y, int z) {
        auto* seen = static_cast<Seen*>(const_cast<void*>(c));
        if (seen->calls++ == 0) return false;  // the first line's first cell blocks it
        seen->cells.push_back({x, y, z});
        return true;
    };
    // Lines that end a hair past a cell's border, where the walk's last
    // steps go to the axis left over (found among 20 million random lines).
    const SightLine rounding[] = {
        {0x1.0195bcp+8f, 0x1.c2c216p+7f, 0x1.7ceb7ap+5f, 0x1.0270d8p+8f, 0x1.4c0262p+7f, 0x1.900024p+5f},
        {0x1.c8e322p+7f, 0x1.11cd8ep+6f, 0x1.44e66p+5f, 0x1.e5b58ap+7f, 0x1.27ff44p+7f, 0x1.ffff9p+4f},
        {0x1.160de8p+8f, 0x1.020658p+8f, 0x1.056f4ap+5f, 0x1.ed60acp+7f, 0x1.d809aap+5f, 0x1.700032p+5f},
        {0x1.677328p+7f, 0x1.2b3674p+8f, 0x1.1f7b9ap+5f, 0x1.69f098p+7f, 0x1.363f82p+7f, 0x1.20000ap+5f},
        {0x1.e86db8p+3f, 0x1.524bep+5f, 0x1.9d2f74p+1f, 0x1.f9bd64p+3f, 0x1.bbf466p+7f, 0x1.ffff48p+0f},
        {0x1.47645ap+5f, 0x1.05a2aap+8f, 0x1.697082p+5f, 0x1.8905p+6f, 0x1.68c374p+5f, 0x1.67fffp+5f},
        {0x1.11630ep+8f, 0x1.52d736p+7f, 0x1.41353cp+2f, 0x1.efcbeap+1f, 0x1.bf965ap+5f, 0x1.3fff48p+2f},
        {0x1.210c1p+8f, 0x1.f6f664p+4f, 0x1.3ea8ccp+5f, 0x1.c40dd6p+6f, 0x1.c89e0cp+7f, 0x1.37fffp+5f},
        {0x1.ef9cbep+4f, 0x1.1d7acep+8f, 0x1.1b1c3ep+5f, 0x1.1e1c24p+7f, 0x1.4c0254p+7f, 0x1.0fff8ap+5f},
        {0x1.e8a304p+5f, 0x1.6c1924p+7f, 0x1.6fbbc6p+5f, 0x1.27d784p+8f, 0x1.23d658p+7f, 0x1.70003p+5f},
        {0x1.ba19f6p+6f, 0x1.269336p+2f, 0x1.13a0e6p+4f, 0x1.0fff5p+8f, 0x1.f61728p+7f, 0x1.7ffe4cp+3f},
    };
    uint32_t seed = 11;
    auto rnd = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 0; i < 20000; ++i) {
        const float reach = i % 2 == 0 ? 12.0f : 140.0f;
        SightLine l{rnd(-reach, 512.0f + reach), rnd(-reach, 512.0f + reach), rnd(0.0f, 63.0f), 0, 0, 0};
        l.x1 = i % 7 == 0 ? l.x0 : l.x0 + rnd(-reach, reach);
        l.y1 = i % 7 == 1 ? l.y0 : l.y0 + rnd(-reach, reach);
        l.z1 = i % 7 == 2 ? l.z0 : rnd(0.0f, 63.0f);
        if (i % 3 == 0)  // ends on quarters of a cell: ties in the walk's choice of axis
            for (float* v : {&l.x0, &l.y0, &l.z0, &l.x1, &l.y1, &l.z1}) *v = std::round(*v * 4.0f) * 0.25f;
        if (i < static_cast<int>(std::size(rounding))) l = rounding[i];
        Seen alone;
        alone.calls = 1;
        const int clear = line_of_sight_long(*w, l.x0, l.y0, l.z0, l.x1, l.y1, l.z1, 512, record, &alone);
        Seen beside;
        const SightLine pair[2] = {SightLine{10.5f, 10.5f, 10.5f, 20.5f, 10.5f, 10.5f}, l};
        ASSERT_EQ(any_line_of_sight(*w, pair, 2, 512, record, &beside), clear) << i;
        ASSERT_EQ(beside.cells, alone.cells) << i;
    }
}
