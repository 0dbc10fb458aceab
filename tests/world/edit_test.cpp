/*
 * Pins down single edits on small, known maps with exact expected results, where z counts downward
 * from 0 at the top to 63 at the bottom. Run lists from decoded() and colour words from
 * colour_of() show what an edit did to a column; comparing whole map images or column tables shows
 * what it left alone. The later tests call the colour, shading and encoding functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "dense_model.h"
#include "world/colouring.h"
#include "world/run_list.h"
#include "world/world.h"
#include "world_fixture.h"

namespace {

// Colour word of voxel z in column (x, y), 0 when it has none.
uint32_t colour_of(const World& w, int x, int y, int z) {
    const uint8_t* p = column_data(w, column_index(x & 511, y & 511));
    for (;;) {
        const int top = p[1], top_end = p[2];
        if (z >= top && z <= top_end) {
            uint32_t c;
            std::memcpy(&c, p + 4 + 4 * (z - top), 4);
            return c;
        }
        if (p[0] == 0) return 0;
        const int nb = p[0] - 1 - (top_end - top + 1);
        const uint8_t* q = p + 4 * p[0];
        // The colours at the run's bottom sit just before the next header and end at its q[3]:
        // with q[3] = 20, voxel 19 is the word at q - 4. Solid voxels between the two groups store
        // nothing, so the walk goes on to the last span and returns 0.
        if (z >= q[3] - nb && z < q[3]) {
            uint32_t c;
            std::memcpy(&c, q - 4 * (q[3] - z), 4);
            return c;
        }
        p = q;
    }
}

std::vector<int32_t> decoded(const World& w, int x, int y) {
    int32_t list[kRunListValues];
    column_to_runs(w.store, x, y, list);
    return std::vector<int32_t>(list, list + runs_length(list));
}

}  // namespace

TEST(BlockEdits, BuildOnTopBecomesTheNewTopWithAJitteredColour) {
    // A one-column pillar: its top at 30 stands above neighbours at 35.
    auto w = make_world([](int x, int y) { return x == 100 && y == 100 ? 30 : 35; });
    const uint32_t old_top = colour_of(*w, 100, 100, 30);
    ASSERT_NE(old_top, 0u);
    build_block(*w, 100, 100, 29, 0x00a0b0c0);
    EXPECT_EQ(decoded(*w, 100, 100), (std::vector<int32_t>{29, 64}));
    EXPECT_NE(colour_of(*w, 100, 100, 31), 0u);
    const uint32_t c = colour_of(*w, 100, 100, 29);
    EXPECT_EQ(c >> 24, 0x7fu);
    EXPECT_EQ(c & 0xf8f8f8u, 0xa0b0c0u & 0xf8f8f8u);
    // The old top is still exposed sideways.
    EXPECT_EQ(colour_of(*w, 100, 100, 30), old_top);
    // Covered on all four sides: it loses its colour.
    for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) build_block(*w, 100 + dx, 100 + dy, 30, 0x123456);
    // The four builds filled the neighbours at z 30 only; they are still open from 31 to 34, so 31
    // keeps its colour while 30 loses its last open face.
    EXPECT_NE(colour_of(*w, 100, 100, 31), 0u);
    EXPECT_EQ(colour_of(*w, 100, 100, 30), 0u);
}

TEST(BlockEdits, BuildingIntoAOneVoxelGapMergesTheRuns) {
    auto w = make_flat_world(30);
    // Make a gap: remove 35 and 36 from a deep column, fill 35 again.
    remove_block(*w, 50, 50, 35);
    remove_block(*w, 50, 50, 36);
    EXPECT_EQ(decoded(*w, 50, 50), (std::vector<int32_t>{30, 35, 37, 64}));
    EXPECT_NE(colour_of(*w, 50, 50, 34), 0u);
    EXPECT_NE(colour_of(*w, 50, 50, 37), 0u);
    build_block(*w, 50, 50, 36, 0x111111);
    // With 36 back, the gap is the single voxel 35, so this build joins the run above to the run
    // below.
    build_block(*w, 50, 50, 35, 0x111111);
    EXPECT_EQ(decoded(*w, 50, 50), (std::vector<int32_t>{30, 64}));
    // The former surfaces are hidden again.
    EXPECT_EQ(colour_of(*w, 50, 50, 34), 0u);
    EXPECT_EQ(colour_of(*w, 50, 50, 37), 0u);
}

TEST(BlockEdits, RemovingSplitsARunAndColoursWhatItLaysOpen) {
    auto w = make_flat_world(30);
    remove_block(*w, 200, 300, 40);
    EXPECT_EQ(decoded(*w, 200, 300), (std::vector<int32_t>{30, 40, 41, 64}));
    for (int z : {39, 41}) EXPECT_EQ(colour_of(*w, 200, 300, z) >> 24, 0x3fu) << z;
    // Only the voxel level with the hole gained an open side; 39 is still covered in the
    // neighbours.
    for (auto [x, y] : {std::pair{199, 300}, {201, 300}, {200, 299}, {200, 301}}) {
        EXPECT_EQ(colour_of(*w, x, y, 40) >> 24, 0x3fu);
        EXPECT_EQ(colour_of(*w, x, y, 39), 0u);
    }
    // The colour is the depth gradient's: red and blue near 0x80/0x38 at z 24..31? z = 40 lies in band 5.
    const uint32_t c = colour_of(*w, 200, 300, 39);
    EXPECT_NEAR(static_cast<int>((c >> 16) & 0xff), 0x70, 0x18);
}

TEST(BlockEdits, StackAndCubeClampTheirRanges) {
    struct Case {
        const char* name;
        void (*edit)(World&);
        std::vector<std::pair<int, int>> columns;  // columns that lose voxels
        std::vector<int32_t> runs;                  // their run list afterwards
    };
    const std::vector<Case> cases = {
        {"stack at 61", [](World& w) { remove_block_stack(w, 10, 10, 61); }, {{10, 10}}, {0, 60, 62, 64}},
        {"stack at 0", [](World& w) { remove_block_stack(w, 10, 10, 0); }, {{10, 10}}, {2, 64}},
        {"cube at x 0", [](World& w) { remove_block_cube(w, 0, 20, 30); }, {{0, 19}, {1, 19}, {0, 20}, {1, 20}, {0, 21}, {1, 21}}, {0, 29, 32, 64}},
        {"cube at x 511", [](World& w) { remove_block_cube(w, 511, 20, 30); }, {{510, 20}, {511, 20}}, {0, 29, 32, 64}},
        {"cube at z 62", [](World& w) { remove_block_cube(w, 30, 30, 62); }, {{29, 29}, {31, 31}}, {0, 61, 62, 64}},
        {"cube at z -1", [](World& w) { remove_block_cube(w, 30, 30, -1); }, {{30, 30}}, {1, 64}},
    };
    for (const Case& c : cases) {
        // A map solid from z 0 down makes each cleared voxel show in the run list: the stack at 61
        // clears 60 and 61 but not 62, giving {0, 60, 62, 64}.
        auto w = make_flat_world(0);
        c.edit(*w);
        for (auto [x, y] : c.columns) EXPECT_EQ(decoded(*w, x, y), c.runs) << c.name << " " << x << "," << y;
        // Columns 2 and 509 lie just outside the cubes at the two x edges and must stay whole.
        EXPECT_EQ(decoded(*w, 2, 20), (std::vector<int32_t>{0, 64})) << c.name;
        EXPECT_EQ(decoded(*w, 509, 20), (std::vector<int32_t>{0, 64})) << c.name;
    }
}

TEST(BlockEdits, OutOfRangeEditsChangeNothing) {
    auto w = make_flat_world(30);
    const auto before = map_image(*w);
    build_block(*w, 512, 0, 10, 1);
    build_block(*w, 0, -1, 10, 1);
    remove_block(*w, 5, 5, 63);
    // A stack centred at z -1 is refused outright, unlike a cube there, which still clears z 0.
    remove_block_stack(*w, 5, 5, -1);
    remove_block_cube(*w, 5, 5, 63);
    remove_block_cube(*w, 513, 5, 30);
    EXPECT_EQ(map_image(*w), before);
}

// Columns re-encoded by one batch, in the order they were re-encoded: after a
// load the allocator moves forward, so new word indices grow in that order.
namespace {
// Finds columns whose table entry changed and sorts them by the new word index. A column given its
// old index back would not be seen, and the order holds only while allocation does not wrap round.
std::vector<std::pair<int, int>> reencoded(const std::vector<uint32_t>& before, const World& w) {
    std::vector<std::pair<uint32_t, std::pair<int, int>>> moved;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        if (w.store.table[i] != before[i]) moved.push_back({w.store.table[i], {static_cast<int>(i & 511), static_cast<int>(i >> 9)}});
    }
    std::sort(moved.begin(), moved.end());
    std::vector<std::pair<int, int>> out;
    for (auto& m : moved) out.push_back(m.second);
    return out;
}
std::vector<uint32_t> table_copy(const World& w) {
    return std::vector<uint32_t>(w.store.table.get(), w.store.table.get() + ColumnStore::kColumns);
}
}  // namespace

TEST(BlockEdits, ReencodeTheEditedColumnsAndTheirNeighboursInRowOrder) {
    using V = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        void (*edit)(World&);
        V order;
    };
    // Neighbours are listed even though their own voxels are unchanged, because which of those are
    // exposed depends on the edited column. Order follows the unwrapped position: x -1, stored as
    // 511, comes before 0, and y 512, stored as row 0, comes last. The cube gives 5 * 5 - 4 = 21
    // columns; the corners touch the edited ones only diagonally, which exposes nothing.
    const std::vector<Case> cases = {
        {"one block", [](World& w) { remove_block(w, 100, 50, 40); }, V{{100, 49}, {99, 50}, {100, 50}, {101, 50}, {100, 51}}},
        {"x 0 wraps to 511", [](World& w) { build_block(w, 0, 50, 20, 1); }, V{{0, 49}, {511, 50}, {0, 50}, {1, 50}, {0, 51}}},
        {"y 511 wraps to row 0", [](World& w) { remove_block(w, 7, 511, 40); }, V{{7, 510}, {6, 511}, {7, 511}, {8, 511}, {7, 0}}},
        {"cube", [](World& w) { remove_block_cube(w, 20, 20, 40); },
         V{{19, 18}, {20, 18}, {21, 18},
           {18, 19}, {19, 19}, {20, 19}, {21, 19}, {22, 19},
           {18, 20}, {19, 20}, {20, 20}, {21, 20}, {22, 20},
           {18, 21}, {19, 21}, {20, 21}, {21, 21}, {22, 21},
           {19, 22}, {20, 22}, {21, 22}}},
    };
    for (const Case& c : cases) {
        auto w = make_flat_world(30);
        // Fresh allocations start at the end of the data: make the border
        // closing's moves irrelevant by taking the table after the load.
        w->store.cursor = static_cast<int32_t>(ColumnStore::kWords / 2);
        const auto before = table_copy(*w);
        c.edit(*w);
        EXPECT_EQ(reencoded(before, *w), c.order) << c.name;
    }
}

TEST(BlockEdits, AnEditWithoutChangeReencodesToTheSameBytes) {
    auto w = make_world(hills_top);
    const auto before = map_image(*w);
    // z 62 is solid, so neither runs nor colours may change, and the given colour must not show up
    // anywhere in the image.
    build_block(*w, 80, 80, 63 - 1, 0x777777);  // already solid below the hills
    EXPECT_EQ(map_image(*w), before);
}

TEST(Colouring, ExposedColoursFollowTheDepthGradient) {
    auto w = std::make_unique<World>();
    rng_seed(w->rng, 0);
    // First draw of seed 0 is 38: grain 6.
    EXPECT_EQ(colour_exposed(*w, 0, 0, 0), 0x3f667666u);
    // Drawing from a copy predicts the grain of the next call without advancing the world's own
    // generator.
    Rng copy = w->rng;
    const uint32_t grain = static_cast<uint32_t>(rng_next(copy) & 7) * 0x010101u;
    // z = 63: between gradient entries 7 and 8 at 7/8, no ripple at x = y = 4.
    EXPECT_EQ(colour_exposed(*w, 4, 4, 63), (0x32211Du + grain) | 0x3f000000u);
}

TEST(Colouring, PlacedColoursJitterTheLowBitsOnly) {
    auto w = std::make_unique<World>();
    w->edit.block_colour = 0x7f808080u;
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        const uint32_t c = colour_placed(*w, 0, 0, 0);
        EXPECT_EQ(c & 0xfff8f8f8u, 0x7f808080u);
        seen.insert(c);
    }
    // If all three channels shared one three-bit jitter, there could be at most 8 distinct
    // colours; more than 8 shows that they vary separately.
    EXPECT_GT(seen.size(), 8u);
    // The seed sequence: seed = seed * 27584621 + 1 from 0.
    auto v = std::make_unique<World>();
    v->edit.block_colour = 0x7f000000u;
    EXPECT_EQ(colour_placed(*v, 0, 0, 0), 0x7f000001u);
    // 27584622 is 0x01A4E86E, and masking with 0x070707 leaves 0x040006, so the second colour is
    // 0x7f040006.
    EXPECT_EQ(colour_placed(*v, 0, 0, 0), 0x7f000000u | ((27584621u + 1u) & 0x070707u));
}

TEST(Colouring, ShadeCountsSolidVoxelsUpTheDiagonal) {
    auto open = make_flat_world(30);
    EXPECT_EQ(shade_at(*open, 10, 10, 30), 127);
    auto full = make_flat_world(0);
    // Each solid voxel on the diagonal takes off less than the one before, 18, 16 and so on down
    // to 2, which sums to 90: 127 - 90 = 37. From z 5 only five steps stay inside the map, from z
    // 0 none.
    EXPECT_EQ(shade_at(*full, 10, 10, 40), 37);
    EXPECT_EQ(shade_at(*full, 10, 10, 0), 127);
    EXPECT_EQ(shade_at(*full, 10, 10, 5), 127 - 18 - 16 - 14 - 12 - 10);
    // The walk wraps in y: row 0 looks at row 511.
    EXPECT_EQ(shade_at(*full, 10, 0, 40), 37);
}

namespace {
// Used as the world's colour function, so that every newly coloured word names the z it was made
// for.
uint32_t marker_slot(World&, int, int, int z) { return 0xAA000000u | static_cast<uint32_t>(z); }
// Packs the four header bytes with the first in the low byte, so on a little-endian machine the
// word matches p[0] to p[3] in memory: hdr(3, 10, 11, 0) is 0x000B0A03.
constexpr uint32_t hdr(int next, int top, int top_end, int air) {
    return static_cast<uint32_t>(next) | static_cast<uint32_t>(top) << 8 | static_cast<uint32_t>(top_end) << 16 |
           static_cast<uint32_t>(air) << 24;
}
constexpr uint32_t kOld = 1;  // stands for the column's old colour at z = 10
uint32_t S(int z) { return 0xAA000000u | static_cast<uint32_t>(z); }
}  // namespace

TEST(ColumnEncode, WritesTheSpanLayoutByteForByte) {
    auto w = make_flat_world(10);  // every column {10, 64}, coloured at 10 only
    w->edit.slot = marker_slot;
    const int32_t flat[] = {10, 64};
    // A left neighbour whose top is at 20 leaves the side of voxels 10 to 19 open.
    const int32_t low_left[] = {20, 64};
    struct Case {
        const char* name;
        std::vector<int32_t> own;
        const int32_t* left;
        std::vector<uint32_t> words;
    };
    // In the second case the first span is 3 words long: header, the kept colour of z 10 and the
    // bottom voxel 19; 11 to 18 are covered on every side and store nothing. In the fourth, 10 to
    // 12 is not the column's first run, so its voxel 11 is stored as a bottom colour rather than
    // by extending top_end to 11.
    const std::vector<Case> cases = {
        {"flat", {10, 64}, flat, {hdr(0, 10, 10, 0), kOld}},
        {"two runs: bottom voxel of the first is coloured", {10, 20, 30, 64}, flat,
         {hdr(3, 10, 10, 0), kOld, S(19), hdr(0, 30, 30, 20), S(30)}},
        {"first run's bottom reached step by step stays in the top run", {10, 12, 30, 64}, flat,
         {hdr(3, 10, 11, 0), kOld, S(11), hdr(0, 30, 30, 12), S(30)}},
        {"a later run's bottom goes into the bottom run", {5, 6, 10, 12, 30, 64}, flat,
         {hdr(2, 5, 5, 0), S(5), hdr(3, 10, 10, 6), kOld, S(11), hdr(0, 30, 30, 12), S(30)}},
        {"exposed side down to the neighbour's top", {10, 64}, low_left,
         {hdr(0, 10, 19, 0), kOld, S(11), S(12), S(13), S(14), S(15), S(16), S(17), S(18), S(19)}},
    };
    const int x = 40, y = 40;
    uint32_t old;
    std::memcpy(&old, column_data(*w, column_index(x, y)) + 4, 4);
    for (const Case& c : cases) {
        int32_t own[kRunListValues] = {};
        std::copy(c.own.begin(), c.own.end(), own);
        uint8_t out[kMaxColumnBytes];
        const int bytes = column_encode(*w, own, c.left, flat, flat, flat, out, x, y);
        ASSERT_EQ(bytes, static_cast<int>(4 * c.words.size())) << c.name;
        for (size_t i = 0; i < c.words.size(); ++i) {
            uint32_t got;
            std::memcpy(&got, out + 4 * i, 4);
            EXPECT_EQ(got, c.words[i] == kOld ? old : c.words[i]) << c.name << " word " << i;
        }
        EXPECT_EQ(column_size(out), bytes) << c.name;
    }
}
