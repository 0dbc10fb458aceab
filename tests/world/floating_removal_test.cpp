#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <vector>

#include "floating_scene.h"

namespace {

using Runs = std::vector<int32_t>;

// Queues the spans around voxel (x, y, z) as if it had just been dug out.
void queue_around(World& w, int x, int y, int z) {
    set_edit_box(w, x, x + 1, y, y + 1, z, z + 1);
    queue_floating_candidates(w);
}

void expect_colours_consistent(const World& w, int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            EXPECT_EQ(colour_mask(w, x, y), expected_colours(w, x, y)) << "column " << x << "," << y;
        }
    }
}

TEST(FloatingRemoval, HangingBlockGoesWithItsLastJointAndItsColumnKeepsTheRest) {
    auto w = scene_flat_world(40);
    paint_box(*w, 100, 101, 100, 101, 20, 40);  // pillar
    paint_box(*w, 101, 103, 100, 101, 30, 31);  // arm; (102, 100, 30) is the joint
    paint_box(*w, 103, 104, 100, 101, 30, 34);  // hanging block
    paint_box(*w, 103, 104, 97, 98, 20, 40);    // second pillar with a beam over the block
    paint_box(*w, 103, 104, 98, 101, 22, 23);
    world_maintain(*w);
    EXPECT_EQ(runs_at(*w, 103, 100), (Runs{22, 23, 30, 34, 40, 64}));

    remove_block(*w, 102, 100, 30);
    EXPECT_EQ(runs_at(*w, 103, 100), (Runs{22, 23, 30, 34, 40, 64})) << "deleted only by the frame";
    world_maintain(*w);

    EXPECT_EQ(runs_at(*w, 103, 100), (Runs{22, 23, 40, 64}));
    EXPECT_EQ(runs_at(*w, 101, 100), (Runs{30, 31, 40, 64}));
    EXPECT_EQ(runs_at(*w, 100, 100), (Runs{20, 64}));
    EXPECT_EQ(runs_at(*w, 103, 99), (Runs{22, 23, 40, 64}));
    EXPECT_EQ(w->floating.structure_count, 0);
    expect_colours_consistent(*w, 98, 105, 95, 102);
}

TEST(FloatingRemoval, CandidatesSkipGroundAndAirTracesToNothing) {
    auto w = scene_flat_world(40);
    remove_block(*w, 200, 200, 40);
    EXPECT_EQ(w->floating.candidate_count, 0) << "only ground spans around";

    paint_voxel(*w, 300, 300, 30);
    queue_around(*w, 300, 300, 31);
    ASSERT_EQ(w->floating.candidate_count, 1);
    const FloatingCandidate c = w->floating.tables->candidates[0];
    EXPECT_EQ(c.x, 300);
    EXPECT_EQ(c.y, 300);
    EXPECT_EQ(c.z, 30);

    struct Case {
        int z;
        bool floating;
    };
    for (const Case& k : {Case{29, false}, Case{31, false}, Case{45, false}, Case{30, true}}) {
        SCOPED_TRACE(testing::Message() << "candidate z " << k.z);
        w->floating.tables->candidates[0] = FloatingCandidate{300, 300, k.z};
        w->floating.candidate_count = 1;
        detect_floating(*w);
        EXPECT_EQ(w->floating.candidate_count, 0);
        ASSERT_EQ(w->floating.structure_count, k.floating ? 1 : 0);
        if (k.floating) {
            const Structure& s = w->floating.structures[0];
            EXPECT_EQ(s.end - s.start, 1);
            EXPECT_EQ(s.x_min, 299);
            EXPECT_EQ(s.x_max, 301);
            EXPECT_EQ(s.y_min, 299);
            EXPECT_EQ(s.y_max, 301);
            EXPECT_EQ(s.z_min, 30);
            EXPECT_EQ(s.z_max, 30);
        }
        clear_structure_list(*w);
    }
}

TEST(FloatingRemoval, QueuedRegionIsTheBoxGrownAcrossItsFaces) {
    auto w = scene_flat_world(40);
    // Around a dug voxel at (300, 300, 30): floating voxels across its six
    // faces are queued; those across its edges are not.
    const int face[4][3] = {{299, 300, 30}, {300, 299, 30}, {300, 300, 29}, {300, 300, 31}};
    const int edge[4][3] = {{299, 299, 30}, {301, 301, 30}, {301, 300, 31}, {300, 301, 29}};
    for (const auto& v : face) paint_voxel(*w, v[0], v[1], v[2]);
    for (const auto& v : edge) paint_voxel(*w, v[0], v[1], v[2]);
    queue_around(*w, 300, 300, 30);
    std::set<std::vector<int>> queued;
    for (int i = 0; i < w->floating.candidate_count; ++i) {
        const FloatingCandidate& c = w->floating.tables->candidates[i];
        queued.insert({c.x, c.y, c.z});
    }
    std::set<std::vector<int>> expected;
    for (const auto& v : face) expected.insert({v[0], v[1], v[2]});
    EXPECT_EQ(queued, expected);
}

TEST(FloatingRemoval, TwoCandidatesInOneStructureGiveOneDeletion) {
    auto w = scene_flat_world(40);
    paint_box(*w, 300, 303, 300, 301, 30, 31);
    set_edit_box(*w, 300, 303, 300, 301, 31, 32);
    queue_floating_candidates(*w);
    EXPECT_EQ(w->floating.candidate_count, 3);
    detect_floating(*w);
    ASSERT_EQ(w->floating.structure_count, 1);
    EXPECT_EQ(w->floating.structures[0].end - w->floating.structures[0].start, 3);
    EXPECT_EQ(w->floating.candidate_count, 0);
    remove_structure(*w, 0);
    EXPECT_EQ(w->floating.structures[0].end, -1);
    repair_border_seams(*w);
    EXPECT_EQ(w->floating.structure_count, 0);
    for (int x = 300; x < 303; ++x) EXPECT_EQ(runs_at(*w, x, 300), (Runs{40, 64}));
    expect_colours_consistent(*w, 298, 304, 298, 302);
}

TEST(FloatingRemoval, SeveralStructuresAndSpansInOneColumn) {
    auto w = scene_flat_world(40);
    paint_voxel(*w, 300, 300, 20);                // floating
    paint_box(*w, 300, 301, 300, 301, 24, 25);    // a U: two spans of one column
    paint_box(*w, 300, 301, 300, 301, 28, 29);
    paint_box(*w, 301, 302, 300, 301, 24, 29);
    paint_box(*w, 298, 299, 300, 301, 32, 40);    // pillar holding a ledge
    paint_box(*w, 299, 301, 300, 301, 32, 34);    // the ledge, grounded
    paint_voxel(*w, 300, 300, 36);                // floating below the ledge
    set_edit_box(*w, 300, 302, 300, 301, 19, 38);
    queue_floating_candidates(*w);
    world_maintain(*w);
    EXPECT_EQ(runs_at(*w, 300, 300), (Runs{32, 34, 40, 64}));
    EXPECT_EQ(runs_at(*w, 301, 300), (Runs{40, 64}));
    EXPECT_EQ(runs_at(*w, 299, 300), (Runs{32, 34, 40, 64}));
    EXPECT_EQ(runs_at(*w, 298, 300), (Runs{32, 64}));
    expect_colours_consistent(*w, 297, 304, 298, 302);
}

TEST(FloatingRemoval, BorderStructuresRepairTheFarSideOfTheSeam) {
    // Where a structure's box reaches the border (its westmost column at
    // x = 0 or 1, and so on), the columns across the seam are re-encoded over
    // its rows or columns; one column further in, nothing is.
    enum Seam { kNone, kColumn511, kColumn0, kRow511, kRow0 };
    struct Case {
        int x, y;
        Seam seam;
    };
    const Case cases[] = {
        {0, 100, kColumn511}, {1, 100, kColumn511}, {2, 100, kNone},   {511, 100, kColumn0},
        {510, 100, kColumn0}, {509, 100, kNone},    {100, 0, kRow511}, {100, 1, kRow511},
        {100, 2, kNone},      {100, 511, kRow0},    {100, 510, kRow0}, {100, 509, kNone},
    };
    auto w = scene_flat_world(40);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "structure at " << k.x << "," << k.y);
        paint_voxel(*w, k.x, k.y, 30);
        queue_around(*w, k.x, k.y, 31);
        // The box's rows (or columns) on each seam side, clamped to the map.
        auto side = [&](Seam seam) {
            std::vector<uint32_t> e;
            for (int d = -1; d <= 1; ++d) {
                const int i = (seam == kColumn511 || seam == kColumn0 ? k.y : k.x) + d;
                if (i < 0 || i > 511) continue;
                const uint32_t index = seam == kColumn511 ? column_index(511, i)
                                       : seam == kColumn0 ? column_index(0, i)
                                       : seam == kRow511  ? column_index(i, 511)
                                                          : column_index(i, 0);
                e.push_back(w->store.table[index]);
            }
            return e;
        };
        std::vector<uint32_t> before[5];
        for (Seam s : {kColumn511, kColumn0, kRow511, kRow0}) before[s] = side(s);
        world_maintain(*w);
        ASSERT_EQ(runs_at(*w, k.x, k.y), (Runs{40, 64}));
        if (k.seam == kNone) {
            for (Seam s : {kColumn511, kColumn0, kRow511, kRow0}) EXPECT_EQ(side(s), before[s]) << "side " << s;
        } else {
            const auto after = side(k.seam);
            for (size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[k.seam][i]) << i;
        }
    }
}

TEST(FloatingRemoval, TheSeamJoinsNothingButItsFarSideGetsColours) {
    auto w = scene_flat_world(40);
    paint_box(*w, 509, 512, 99, 102, 25, 40);  // grounded block at the east border
    paint_voxel(*w, 0, 100, 30);               // touches it only across the seam
    ASSERT_FALSE(is_coloured(*w, 511, 100, 30)) << "hidden behind the voxel across the seam";
    queue_around(*w, 1, 100, 30);
    world_maintain(*w);
    EXPECT_EQ(runs_at(*w, 0, 100), (Runs{40, 64}));
    EXPECT_EQ(runs_at(*w, 511, 100), (Runs{25, 64}));
    EXPECT_TRUE(is_coloured(*w, 511, 100, 30));
    expect_colours_consistent(*w, 508, 511, 98, 102);
    expect_colours_consistent(*w, 0, 1, 98, 102);
}

// Re-encoding a seam row: every column of the stretch (one beyond the box on
// each side, at most the whole row) exactly once, however wide the box.
TEST(FloatingRemoval, WideSeamRowIsReencodedOnceInSeveralBatches) {
    struct Case {
        int x_min, x_max;
    };
    const Case cases[] = {{5, 300}, {1, 508}, {1, 509}, {1, 510}, {2, 509}, {0, 510}, {0, 511}};
    auto w = scene_flat_world(40);
    ColumnStore& s = w->store;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "box x " << k.x_min << ".." << k.x_max);
        std::vector<uint32_t> before(s.table.get(), s.table.get() + ColumnStore::kColumns);
        const uint32_t c0 = static_cast<uint32_t>(s.cursor);
        reencode_seam_row(*w, 511, k.x_min, k.x_max);
        const uint32_t c1 = static_cast<uint32_t>(s.cursor);
        ASSERT_GT(c1, c0);

        std::set<int> moved_seam;
        uint32_t moved_words = 0;
        for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
            if (s.table[i] == before[i]) continue;
            const int x = static_cast<int>(i % 512);
            const int y = static_cast<int>(i / 512);
            moved_words += static_cast<uint32_t>(column_size(column_ptr(s, i)) / 4);
            if (y == 511) {
                moved_seam.insert(x);
            } else {
                EXPECT_TRUE(y == 510 || y == 0) << "row " << y;
                EXPECT_TRUE(x >= k.x_min && x <= k.x_max) << "column " << x << " of row " << y;
            }
        }
        std::set<int> expected;
        const int length = std::min(k.x_max - k.x_min + 3, 512);
        for (int i = 0; i < length; ++i) expected.insert((k.x_min - 1 + i) & 511);
        EXPECT_EQ(moved_seam, expected);
        // A column re-encoded twice would leave its first copy's words free.
        for (uint32_t i = c0; i < c1; ++i) ASSERT_TRUE(word_in_use(s, i)) << "word " << i;
        EXPECT_EQ(moved_words, c1 - c0);
    }
}

TEST(FloatingRemoval, StructureWiderThanOneBatchAtTheBorderLeavesTheSeamColoured) {
    auto w = scene_flat_world(40);
    paint_box(*w, 0, 512, 510, 512, 25, 40);  // grounded wall along the south border
    paint_box(*w, 2, 510, 0, 1, 30, 31);      // floating bar across the seam from it
    for (int x = 2; x < 510; ++x) ASSERT_FALSE(is_coloured(*w, x, 511, 30));
    queue_around(*w, 100, 0, 31);
    world_maintain(*w);
    for (int x = 0; x < 512; ++x) {
        ASSERT_EQ(runs_at(*w, x, 0), (Runs{40, 64})) << x;
        ASSERT_TRUE(is_coloured(*w, x, 511, 30)) << x;
    }
    expect_colours_consistent(*w, 0, 511, 510, 511);
    expect_colours_consistent(*w, 0, 511, 0, 1);
}

// A serpentine one voxel thick: each span has at most two neighbours, so the
// trace stack stays small and only the span-set limit can stop it.
void paint_serpentine(World& w, int cells, int z) {
    int painted = 0;
    for (int y = 0; painted < cells; y += 2) {
        const int n = std::min(512, cells - painted);
        const bool east = (y / 2) % 2 == 0;
        if (east) {
            paint_box(w, 0, n, y, y + 1, z, z + 1);
        } else {
            paint_box(w, 512 - n, 512, y, y + 1, z, z + 1);
        }
        painted += n;
        if (painted < cells) {
            const int x = east ? 511 : 0;
            paint_box(w, x, x + 1, y + 1, y + 2, z, z + 1);
            ++painted;
        }
    }
}

TEST(FloatingRemoval, SpanSetLimitLeavesTheStructureInPlace) {
    auto w = scene_flat_world(40);
    paint_serpentine(*w, kSpanSetLimit, 30);
    // A small floating voxel whose candidate is traced after the set is full
    // (the set counts every trace of the frame): it too stays.
    paint_voxel(*w, 400, 400, 30);
    queue_around(*w, 400, 400, 31);
    queue_around(*w, 5, 0, 31);
    world_maintain(*w);
    EXPECT_EQ(w->floating.span_count, kSpanSetLimit);
    EXPECT_EQ(runs_at(*w, 5, 0), (Runs{30, 31, 40, 64})) << "too large to trace: stays";
    EXPECT_EQ(runs_at(*w, 400, 400), (Runs{30, 31, 40, 64})) << "no room left in the set: stays";

    // One span fewer (the serpentine's far end, (127, 254)) and the same
    // structure is found and deleted.
    ASSERT_EQ(runs_at(*w, 127, 254), (Runs{30, 31, 40, 64}));
    ASSERT_EQ(runs_at(*w, 126, 254), (Runs{40, 64}));
    remove_block(*w, 127, 254, 30);
    world_maintain(*w);
    EXPECT_EQ(w->floating.span_count, kSpanSetLimit - 1);
    for (int y = 0; y < 260; ++y) {
        for (int x = 0; x < 512; ++x) ASSERT_EQ(runs_at(*w, x, y), (Runs{40, 64})) << x << "," << y;
    }
}

TEST(FloatingRemoval, TraceStackLimitLeavesTheStructureInPlace) {
    // A plate's depth-first trace holds about half its spans on the stack.
    struct Case {
        int side;
        bool deleted;
    };
    auto w = scene_flat_world(40);
    for (const Case& k : {Case{130, false}, Case{120, true}}) {
        SCOPED_TRACE(testing::Message() << "plate " << k.side);
        paint_box(*w, 100, 100 + k.side, 100, 100 + k.side, 30, 31);
        queue_around(*w, 150, 150, 31);
        world_maintain(*w);
        EXPECT_EQ(runs_at(*w, 150, 150), k.deleted ? (Runs{40, 64}) : (Runs{30, 31, 40, 64}));
        if (!k.deleted) {
            EXPECT_EQ(w->floating.stack_count, kTraceStackLimit);
            EXPECT_LT(w->floating.span_count, kSpanSetLimit);
            paint_box(*w, 100, 100 + k.side, 100, 100 + k.side, 30, 31, false);
        }
    }
}

TEST(FloatingRemoval, FullCandidateQueueTakesNoMore) {
    auto w = scene_flat_world(40);
    for (int z : {10, 12, 14}) paint_box(*w, 100, 164, 100, 164, z, z + 1);  // 12288 spans
    set_edit_box(*w, 100, 164, 100, 164, 10, 15);
    queue_floating_candidates(*w);
    EXPECT_EQ(w->floating.candidate_count, kCandidateLimit);
    queue_around(*w, 200, 200, 12);
    EXPECT_EQ(w->floating.candidate_count, kCandidateLimit);
}

TEST(FloatingRemoval, AtMost32StructuresPerFrameAndTheRestAreDropped) {
    auto w = scene_flat_world(40);
    for (int i = 0; i < 40; ++i) paint_voxel(*w, 10 + 2 * i, 200, 30);
    set_edit_box(*w, 0, 512, 200, 201, 0, 62);
    queue_floating_candidates(*w);
    world_maintain(*w);
    // Candidates are traced newest first: the 32 easternmost go.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(is_solid_at(*w, 10 + 2 * i, 200, 30), i < 8) << "voxel " << i;
    }
    world_maintain(*w);
    EXPECT_TRUE(is_solid_at(*w, 10, 200, 30)) << "dropped candidates are not kept";
    world_init(*w);
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(is_solid_at(*w, 10 + 2 * i, 200, 30));
}

std::vector<uint8_t> image_of(const World& w) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        const uint8_t* c = column_ptr(w.store, i);
        out.insert(out.end(), c, c + column_size(c));
    }
    return out;
}

TEST(FloatingRemoval, WorldInitOnFreshMapsDeletesNothing) {
    std::unique_ptr<World> worlds[] = {scene_flat_world(40), scene_hills_world(), scene_generated_world(1)};
    for (auto& w : worlds) {
        const auto before = image_of(*w);
        const int32_t cursor = w->store.cursor;
        world_init(*w);
        EXPECT_EQ(image_of(*w), before);
        EXPECT_EQ(w->store.cursor, cursor) << "nothing re-encoded";
    }
}

TEST(FloatingRemoval, WorldInitClearsWhatFloatsAndKeepsWhatHangs) {
    auto w = scene_hills_world();
    const int ground = runs_at(*w, 200, 200)[0];
    paint_box(*w, 200, 201, 200, 201, ground - 12, ground);      // pillar
    paint_box(*w, 201, 206, 200, 201, ground - 12, ground - 11);  // overhang from it
    paint_box(*w, 300, 305, 300, 303, 5, 7);                      // floating slab
    paint_voxel(*w, 0, 0, 3);                                     // floating, at the corner
    paint_voxel(*w, 511, 511, 3);
    world_init(*w);
    EXPECT_TRUE(is_solid_at(*w, 205, 200, ground - 12));
    for (int x = 300; x < 305; ++x) EXPECT_FALSE(is_solid_at(*w, x, 301, 5));
    EXPECT_FALSE(is_solid_at(*w, 0, 0, 3));
    EXPECT_FALSE(is_solid_at(*w, 511, 511, 3));
    expect_colours_consistent(*w, 0, 2, 0, 2);
    expect_colours_consistent(*w, 509, 511, 509, 511);
    expect_colours_consistent(*w, 298, 306, 298, 304);
}

// A map file may hide part of a run behind spans without colours (each
// starting where the one above ends, with no air between): the sweep after a
// load takes the spans of one run together. A run that goes on that way to
// the bottom stands in its own column, even with water all around; a run
// that floats goes whole. Every column keeps a coloured top.
TEST(FloatingRemoval, WorldInitTakesSpansWithoutAirBetweenAsOneRun) {
    const std::vector<uint8_t> water = {0, 63, 63, 0, 9, 9, 9, 9};
    struct Case {
        const char* name;
        std::vector<uint8_t> column;  // at (200, 200), in water
        Runs after;
    };
    const Case cases[] = {
        {"last span continues the run", {2, 10, 10, 0, 1, 2, 3, 4, 0, 20, 19, 20}, {10, 64}},
        {"a bottom run between", {2, 10, 10, 0, 1, 2, 3, 4, 2, 20, 19, 20, 5, 6, 7, 8, 0, 40, 39, 40}, {10, 64}},
        // With air between, the upper run floats and goes.
        {"air gap", {3, 10, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 30, 30, 20, 9, 9, 9, 9}, {30, 64}},
        // Run 6..13 in two spans, the second without a top colour, over air.
        {"floating run in two spans",
         {3, 6, 6, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 8, 7, 8, 3, 3, 3, 3, 0, 30, 30, 14, 4, 4, 4, 4},
         {30, 64}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image;
        for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
            const auto& col = i == column_index(200, 200) ? c.column : water;
            image.insert(image.end(), col.begin(), col.end());
        }
        ASSERT_EQ(map_validate(image.data(), image.size(), nullptr, nullptr), 0) << c.name;
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(image.data(), 1, image.size(), f);
        std::rewind(f);
        auto w = std::make_unique<World>();
        ASSERT_EQ(map_read_file(*w, f), 1) << c.name;
        map_index_columns(*w);
        world_init(*w);
        EXPECT_EQ(runs_at(*w, 200, 200), c.after) << c.name;
        const uint8_t* top = column_ptr(w->store, column_index(200, 200));
        EXPECT_GE(top[kSpanTopEnd], top[kSpanTop]) << c.name << ": the column's top has a colour";
        const auto kept = image_of(*w);
        EXPECT_EQ(map_validate(kept.data(), kept.size(), nullptr, nullptr), 0) << c.name;
    }
}

// Spans given as {next, top, top_end, air}; every colour word is the same.
std::vector<uint8_t> column_of(const std::vector<std::array<int, 4>>& spans) {
    std::vector<uint8_t> out;
    for (const auto& h : spans) {
        out.insert(out.end(), {static_cast<uint8_t>(h[0]), static_cast<uint8_t>(h[1]), static_cast<uint8_t>(h[2]),
                               static_cast<uint8_t>(h[3])});
        const int colours = h[0] != 0 ? h[0] - 1 : h[2] - h[1] + 1;
        out.insert(out.end(), 4u * static_cast<size_t>(colours), 0x11);
    }
    return out;
}

// Runs split into several spans without air between, floating in water: a
// structure removed by the sweep takes the spans below its own that carry on
// its run, instead of leaving one as a column top without a colour.
TEST(FloatingRemoval, WorldInitRemovesAFloatingRunWithAllItsSpans) {
    const std::vector<std::pair<std::pair<int, int>, std::vector<std::array<int, 4>>>> scene = {
        {{343, 5}, {{8, 14, 14, 0}, {4, 56, 58, 40}, {0, 59, 58, 59}}},
        {{344, 5}, {{3, 18, 18, 0}, {2, 20, 20, 20}, {2, 21, 21, 21}, {2, 22, 22, 22}, {3, 28, 29, 26},
                    {6, 45, 44, 45}, {3, 60, 61, 50}, {0, 62, 63, 62}}},
        {{342, 6}, {{2, 21, 21, 0}, {1, 22, 21, 22}, {1, 24, 23, 24}, {0, 42, 44, 26}}},
        {{343, 6}, {{7, 1, 1, 0}, {3, 9, 9, 9}, {3, 11, 12, 11}, {1, 13, 12, 13}, {5, 23, 23, 17}, {4, 27, 29, 27},
                    {0, 46, 47, 32}}},
        {{344, 6}, {{2, 0, 0, 0}, {4, 1, 0, 1}, {2, 4, 4, 4}, {3, 20, 21, 6}, {5, 47, 47, 23}, {5, 54, 56, 54},
                    {3, 59, 60, 59}, {0, 62, 62, 62}}},
    };
    const std::vector<uint8_t> water = {0, 63, 63, 0, 9, 9, 9, 9};
    std::vector<uint8_t> image;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            std::vector<uint8_t> col = water;
            for (const auto& [at, spans] : scene)
                if (at.first == x && at.second == y) col = column_of(spans);
            image.insert(image.end(), col.begin(), col.end());
        }
    }
    ASSERT_EQ(map_validate(image.data(), image.size(), nullptr, nullptr), 0);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::rewind(f);
    auto w = std::make_unique<World>();
    ASSERT_EQ(map_read_file(*w, f), 1);
    map_index_columns(*w);
    world_init(*w);
    for (const auto& [at, spans] : scene) {
        const uint8_t* top = column_ptr(w->store, column_index(at.first, at.second));
        EXPECT_GE(top[kSpanTopEnd], top[kSpanTop]) << at.first << "," << at.second << ": the column's top has a colour";
        // Nothing is left floating above the column's ground in water.
        EXPECT_EQ(runs_at(*w, at.first, at.second).size(), 2u) << at.first << "," << at.second;
    }
    const auto kept = image_of(*w);
    EXPECT_EQ(map_validate(kept.data(), kept.size(), nullptr, nullptr), 0);
}

}  // namespace
