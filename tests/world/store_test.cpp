#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "world/column_store.h"
#include "world/map_file.h"
#include "world/world.h"
#include "dense_model.h"
#include "world/colouring.h"
#include "world/edit_window.h"
#include "world/floating.h"
#include "world_fixture.h"

namespace {

std::FILE* file_with(const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// A file name of our own: other test runs share the temporary folder.
std::string temp_path(const char* name) {
    std::string pattern = ::testing::TempDir() + "vxg_" + name + "_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
}

}  // namespace

TEST(ColumnStore, ColumnSizeWalksToTheLastSpan) {
    // next, top, top_end, air
    const uint8_t single[] = {0, 10, 10, 0, 1, 2, 3, 4};
    EXPECT_EQ(column_size(single), 8);
    // A 3-word span (header, one top colour, one bottom colour), then a last
    // span with a two-voxel top run.
    const uint8_t two[] = {3, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 21, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(column_size(two), 24);
    // Empty top run of a last span: the header alone.
    const uint8_t empty[] = {0, 63, 62, 63};
    EXPECT_EQ(column_size(empty), 4);
}

TEST(ColumnStore, IndexMarksEverythingBelowTheEndOfTheData) {
    // Only the bottom layer: no border column has a stretch to close, so the
    // load makes no edit that would move columns.
    auto w = make_flat_world(63);
    const uint32_t end = 1 + 262144 * 2;
    EXPECT_EQ(w->store.cursor, static_cast<int32_t>(end));
    for (uint32_t i : {0u, 1u, 2u, 31u, 32u, end - 1}) EXPECT_TRUE(word_in_use(w->store, i)) << i;
    for (uint32_t i : {end, end + 1, ColumnStore::kWords - 1}) EXPECT_FALSE(word_in_use(w->store, i)) << i;
}

TEST(ColumnStore, AllocateWrapsToReleasedWordsAtTheStart) {
    auto w = make_flat_world(63);
    ColumnStore& s = w->store;
    // Fill the buffer up to its last word, then free column 5's words.
    store_mark_used_below(s, ColumnStore::kWords - 1);
    const uint32_t freed = s.table[5];
    column_release(s, freed);
    EXPECT_FALSE(word_in_use(s, freed));
    const uint32_t got = column_allocate(s, 8);
    EXPECT_EQ(got, freed);
    EXPECT_TRUE(word_in_use(s, freed) && word_in_use(s, freed + 1));
    EXPECT_EQ(s.cursor, static_cast<int32_t>(freed + 2));
}

TEST(ColumnStore, AllocateTakesTheFirstFreeStretchThatFits) {
    auto w = std::make_unique<World>();
    ColumnStore& s = w->store;
    store_mark_used_below(s, 100);
    s.bitmap[1] &= ~(0x7u << 4);  // words 36..38 free: too short for 4
    s.cursor = 30;
    EXPECT_EQ(column_allocate(s, 16), 100u);
    EXPECT_EQ(column_allocate(s, 8), 104u);
    s.cursor = 0;
    EXPECT_EQ(column_allocate(s, 12), 36u);
}

TEST(ColumnStore, OutOfRoomIsReportedAndChangesNoWord) {
    auto w = std::make_unique<World>();
    ColumnStore& s = w->store;
    store_mark_used_below(s, ColumnStore::kWords - 2);  // two free words: too short for 3
    EXPECT_EQ(s.free_words, 2u);
    EXPECT_EQ(column_allocate(s, 12), kNoRoom);
    EXPECT_EQ(s.free_words, 2u);
    EXPECT_FALSE(word_in_use(s, ColumnStore::kWords - 2));
    EXPECT_EQ(column_allocate(s, 4), ColumnStore::kWords - 2);
    EXPECT_EQ(s.free_words, 1u);
}

// Marks every free word from `from` on in use: the store is full.
void fill_store(ColumnStore& s, uint32_t from, uint32_t step = 1) {
    for (uint32_t i = from; i < ColumnStore::kWords; i += step)
        if (!word_in_use(s, i)) store_mark_words(s, i, 1);
}

struct StoreCopy {
    std::vector<uint32_t> table, words, bitmap;
    int32_t cursor;
    uint32_t free_words, rng;
    explicit StoreCopy(const World& w)
        : table(w.store.table.get(), w.store.table.get() + ColumnStore::kColumns),
          words(w.store.words.get(), w.store.words.get() + ColumnStore::kWords),
          bitmap(w.store.bitmap.get(), w.store.bitmap.get() + ColumnStore::kBitmapWords),
          cursor(w.store.cursor),
          free_words(w.store.free_words),
          rng(w.rng.state) {}
    bool operator==(const StoreCopy&) const = default;
};

// An edit that does not fit is dropped whole: the store, the random draws
// and what the edit counters say are as before, and a later edit that fits
// is made as usual.
TEST(ColumnStore, AnEditWithoutRoomLeavesTheMapAsItWas) {
    auto w = make_world(hills_top);
    fill_store(w->store, 0);
    const StoreCopy before(*w);
    EXPECT_FALSE(remove_block(*w, 200, 200, 61));
    EXPECT_FALSE(build_block(*w, 201, 200, hills_top(201, 200) - 3, 0x123456));
    EXPECT_FALSE(remove_block_cube(*w, 300, 300, 55));
    EXPECT_TRUE(before == StoreCopy(*w));
    EXPECT_EQ(w->watch.refused, 3u);
    EXPECT_EQ(w->watch.edits, 0u);
    EXPECT_EQ(w->floating.candidate_count, 0);

    // Room again (a map's worth freed): the same edit goes through.
    store_release_words(w->store, ColumnStore::kWords / 2, ColumnStore::kWords / 4);
    EXPECT_TRUE(remove_block(*w, 200, 200, 61));
    EXPECT_FALSE(is_solid_in_map(*w, 200, 200, 61));
}

// Players' edits leave the last MiB to the server's own upkeep; an edit of
// the server's (a seam repair) may use it.
TEST(ColumnStore, PlayersEditsKeepAReserve) {
    auto w = make_flat_world(40);
    ColumnStore& s = w->store;
    fill_store(s, 0);
    store_release_words(s, ColumnStore::kWords - kEditReserveWords, kEditReserveWords);
    EXPECT_EQ(s.free_words, kEditReserveWords);
    EXPECT_FALSE(remove_block(*w, 10, 10, 50));
    EXPECT_TRUE(is_solid_in_map(*w, 10, 10, 50));
    reencode_seam_row(*w, 20, 0, 511);  // re-encodes, needs room to do it
    EXPECT_EQ(w->watch.refused, 1u);
}

// Free words only in one-word holes: no new column fits anywhere, but
// together they are room enough; the store is compacted once and the edit
// made exactly as in a store that had the room.
TEST(ColumnStore, AStoreInPiecesIsCompactedForAnEdit) {
    auto w = make_world(hills_top);
    auto reference = make_world(hills_top);
    const uint32_t end = static_cast<uint32_t>(w->store.cursor);
    for (uint32_t i = 0; i < end; ++i)
        if (!word_in_use(w->store, i)) store_mark_words(w->store, i, 1);
    fill_store(w->store, end, 2);
    ASSERT_GT(w->store.free_words, 2 * kEditReserveWords);
    for (World* x : {w.get(), reference.get()}) {
        EXPECT_TRUE(remove_block(*x, 100, 100, 61));
        EXPECT_TRUE(remove_block(*x, 100, 100, 59));
        world_maintain(*x);
    }
    EXPECT_EQ(w->watch.compactions, 1u);
    EXPECT_EQ(reference->watch.compactions, 0u);
    EXPECT_EQ(map_image(*w), map_image(*reference));
    // Every column lies back to back from word 1; all else is free.
    const uint32_t used = static_cast<uint32_t>(map_image(*w).size() / 4) + 1;
    EXPECT_EQ(w->store.free_words, ColumnStore::kWords - used);
}

TEST(ColumnStoreDeathTest, BuildingAMapTooLargeForTheBufferStopsWithAMessage) {
    // Tops alternating 0 and 63: 64 colour words per column cannot fit.
    EXPECT_EXIT(make_world([](int x, int y) { return ((x + y) & 1) ? 0 : 63; }), ::testing::ExitedWithCode(255),
                "word buffer is full");
}

TEST(MapFile, BuildFromHeightsColoursTheExposedSides) {
    auto w = make_world([](int x, int y) { return (x == 10 && y == 10) ? 20 : (x == 11 && y == 10 ? 25 : 30); });
    const uint8_t* c = column_data(*w, column_index(10, 10));
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 20);
    EXPECT_EQ(c[2], 29);  // down to just above the deepest neighbour top
    EXPECT_EQ(column_size(c), 4 + 4 * 10);
    // All tops equal: one colour word per column.
    auto flat = make_flat_world(40);
    EXPECT_EQ(map_image(*flat).size(), 262144u * 8u);
}

TEST(MapFile, BuildHoldsTopsInsideTheMap) {
    auto w = make_world([](int x, int) { return x == 3 ? 70 : 50; });
    const uint8_t* c = column_data(*w, column_index(3, 0));
    EXPECT_EQ(c[1], 63);
    EXPECT_TRUE(is_solid_in_map(*w, 3, 0, 63));
    EXPECT_EQ(map_validate(map_image(*w).data(), map_image(*w).size(), nullptr, nullptr), 0);
}

TEST(MapFile, FlatMapLoadsWithFullShadeAndSavesTheSameColumns) {
    auto w = make_flat_world(30);
    std::vector<uint8_t> image = map_image(*w);
    ASSERT_EQ(image.size(), 262144u * 8u);
    // Shade byte of every column's one colour word: nothing above it.
    for (size_t i = 0; i < image.size(); i += 8) {
        ASSERT_EQ(image[i + 7], 127) << i;
        image[i + 7] = 30;  // as the generator leaves it
    }
    auto loaded = std::make_unique<World>();
    ASSERT_EQ(map_read_file(*loaded, file_with(image)), 1);
    map_index_columns(*loaded);
    const std::vector<uint8_t> again = map_image(*loaded);
    ASSERT_EQ(again.size(), image.size());
    for (size_t i = 0; i < image.size(); ++i) {
        if (i % 8 == 7) {
            ASSERT_EQ(again[i], 127);
        } else {
            ASSERT_EQ(again[i], image[i]) << i;
        }
    }
}

TEST(MapFile, SaveAndLoadRoundTripAfterEdits) {
    auto w = make_world(hills_top);
    for (int i = 0; i < 50; ++i) {
        remove_block(*w, 100 + i, 200, floor_height(*w, 100 + i, 200));
        build_block(*w, 300, 100 + i, 10 + i % 5, 0x445566);
    }
    remove_block_cube(*w, 0, 0, 40);
    // Tunnels under the hills: spans with bottom runs.
    for (int x = 50; x < 60; ++x) remove_block_cube(*w, x, 200, floor_height(*w, x, 200) + 3);
    const std::string path = temp_path("round_trip.vxl");
    ASSERT_EQ(map_save(*w, path.c_str()), 1);
    const std::vector<uint8_t> saved = map_image(*w);

    auto loaded = std::make_unique<World>();
    ASSERT_EQ(map_read_file(*loaded, std::fopen(path.c_str(), "rb")), 1);
    map_index_columns(*loaded);
    const std::vector<uint8_t> reloaded = map_image(*loaded);
    ASSERT_EQ(saved.size(), reloaded.size());
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            for (int z = 0; z < 64; ++z) {
                ASSERT_EQ(is_solid_in_map(*w, x, y, z), is_solid_in_map(*loaded, x, y, z));
            }
        }
    }
    // Every colour word, in top and bottom runs alike, carries its shade.
    const DenseModel m = DenseModel::from_world(*loaded);
    for (int y = 190; y < 215; ++y) {
        for (int x = 0; x < 512; ++x) {
            for (int z = 0; z < 64; ++z) {
                const uint32_t c = m.colour[DenseModel::at(x, y, z)];
                if (c != 0) {
                    ASSERT_EQ(static_cast<int>(c >> 24), shade_at(*loaded, x, y, z)) << x << "," << y << "," << z;
                }
            }
        }
    }
    // Apart from the recomputed shade bytes the columns are the bytes saved.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> file(saved.size() + 1);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), saved.size());
    std::fclose(f);
    file.pop_back();
    EXPECT_EQ(file, saved);
    std::remove(path.c_str());
}

TEST(MapFile, ReadReportsNoFileAndCannotSave) {
    auto w = make_flat_world(30);
    EXPECT_EQ(map_read_file(*w, nullptr), 0);
    EXPECT_EQ(map_save(*w, "/nonexistent-folder/x.vxl"), 0);
    // A save whose writes fail is not reported as saved.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        EXPECT_EQ(map_save(*w, "/dev/full"), 0);
    }
}

TEST(MapFile, IndexWithoutAFreshImageKeepsTheMap) {
    auto w = make_world(hills_top);
    build_block(*w, 200, 200, 5, 0x00ff00);
    const std::vector<uint8_t> before = map_image(*w);
    map_index_columns(*w);  // nothing new was read: must not re-walk moved columns
    EXPECT_EQ(map_image(*w), before);
}

// Column builders for validation cases. Each returns one column's bytes.
namespace {
std::vector<uint8_t> flat_column(int top) { return {0, static_cast<uint8_t>(top), static_cast<uint8_t>(top), 0, 1, 2, 3, 4}; }

std::vector<uint8_t> flat_map(int top) {
    std::vector<uint8_t> m;
    m.reserve(262144 * 8);
    for (int i = 0; i < 262144; ++i) {
        const auto c = flat_column(top);
        m.insert(m.end(), c.begin(), c.end());
    }
    return m;
}

// Replaces column `index` (8 bytes in a flat map) by `column`.
std::vector<uint8_t> with_column(std::vector<uint8_t> m, size_t index, const std::vector<uint8_t>& column) {
    m.erase(m.begin() + static_cast<long>(index * 8), m.begin() + static_cast<long>(index * 8 + 8));
    m.insert(m.begin() + static_cast<long>(index * 8), column.begin(), column.end());
    return m;
}

struct Issues {
    std::vector<MapIssue> list;
    static void add(const MapIssue& i, void* self) { static_cast<Issues*>(self)->list.push_back(i); }
};
}  // namespace

TEST(MapFile, ValidationNamesEachProblemAndItsColumn) {
    // A good two-span column: run 10..19 (top run 10, bottom run 19), air 20..29, run 30..63.
    const std::vector<uint8_t> good = {3, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 30, 20, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> map;
        MapProblem problem;
        int32_t column;
    };
    const std::vector<Case> cases = {
        {"truncated", [] { auto m = flat_map(30); m.resize(m.size() - 8); return m; }(), MapProblem::Truncated, 262143},
        {"cut inside a column", [] { auto m = flat_map(30); m.resize(m.size() - 3); return m; }(), MapProblem::Truncated, 262143},
        {"not solid at the bottom", with_column(flat_map(30), 7, {0, 64, 64, 0, 1, 2, 3, 4}), MapProblem::NotSolidAtBottom, 7},
        {"uncoloured top", with_column(flat_map(30), 9, {0, 30, 29, 0}), MapProblem::UncolouredTop, 9},
        {"top run past the bottom", with_column(flat_map(30), 11, {0, 63, 64, 0, 1, 2, 3, 4, 5, 6, 7, 8}), MapProblem::BadTopRun, 11},
        {"span shorter than its top run", with_column(flat_map(30), 13, {2, 10, 12, 0, 0, 0, 0, 0, 0, 30, 30, 20, 0, 0, 0, 0}), MapProblem::SpanTooShort, 13},
        {"air gap above its own span's top", with_column(flat_map(30), 15, {3, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 30, 35, 0, 0, 0, 0}), MapProblem::SpansOutOfOrder, 15},
        {"next span above this one", with_column(flat_map(30), 17, {3, 40, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 30, 20, 0, 0, 0, 0}), MapProblem::SpansOutOfOrder, 17},
        {"bottom run overlapping the top run", with_column(flat_map(30), 19, {4, 10, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 30, 12, 0, 0, 0, 0}), MapProblem::SpansOutOfOrder, 19},
    };
    for (const Case& c : cases) {
        Issues issues;
        const int n = map_validate(c.map.data(), c.map.size(), Issues::add, &issues);
        ASSERT_GE(n, 1) << c.name;
        ASSERT_EQ(static_cast<size_t>(n), issues.list.size()) << c.name;
        EXPECT_EQ(issues.list[0].problem, c.problem) << c.name;
        EXPECT_EQ(issues.list[0].column, c.column) << c.name;
        EXPECT_NE(std::string(map_problem_text(c.problem)), "") << c.name;
    }
    const auto ok = with_column(flat_map(30), 21, good);
    EXPECT_EQ(map_validate(ok.data(), ok.size(), nullptr, nullptr), 0);
    std::vector<uint8_t> huge(kMaxMapBytes + 4, 0);
    Issues issues;
    map_validate(huge.data(), huge.size(), Issues::add, &issues);
    ASSERT_FALSE(issues.list.empty());
    EXPECT_EQ(issues.list[0].problem, MapProblem::TooLarge);
    EXPECT_EQ(issues.list[0].column, -1);
}

TEST(MapFile, ValidationReportsEveryBadColumnOnce) {
    // Later column first: the replacement shifts what follows it.
    auto m = with_column(flat_map(30), 5000, {0, 64, 64, 0, 1, 2, 3, 4});  // two problems in one column
    m = with_column(m, 100, {0, 30, 29, 0});
    Issues issues;
    EXPECT_EQ(map_validate(m.data(), m.size(), Issues::add, &issues), 2);
}

TEST(MapFile, ABadFileLeavesTheMapAsItWas) {
    auto w = make_world(hills_top);
    const std::vector<uint8_t> before = map_image(*w);
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {1, 2, 3},
        with_column(flat_map(30), 3, {0, 64, 64, 0, 1, 2, 3, 4}),
    };
    for (const auto& b : bad) {
        EXPECT_EQ(map_read_file(*w, file_with(b)), -1);
        map_index_columns(*w);
        ASSERT_EQ(map_image(*w), before);
    }
    // Longer than the word buffer takes from word 1.
    std::vector<uint8_t> huge(kMaxMapBytes + 1, 0);
    EXPECT_EQ(map_read_file(*w, file_with(huge)), -1);
    map_index_columns(*w);
    EXPECT_EQ(map_image(*w), before);
}

TEST(MapFile, BytesAfterTheLastColumnAreReadButStayFree) {
    const std::vector<uint8_t> plain = flat_map(30);
    auto reference = std::make_unique<World>();
    ASSERT_EQ(map_read_file(*reference, file_with(plain)), 1);
    map_index_columns(*reference);
    const std::vector<uint8_t> expected = map_image(*reference);

    struct Case {
        const char* name;
        size_t extra;
    };
    const Case cases[] = {{"one byte", 1}, {"odd tail", 13}, {"up to the size limit", kMaxMapBytes - plain.size()}};
    for (const Case& c : cases) {
        std::vector<uint8_t> m = plain;
        m.resize(plain.size() + c.extra, 0xAB);
        EXPECT_EQ(map_validate(m.data(), m.size(), nullptr, nullptr), 0) << c.name;
        auto w = std::make_unique<World>();
        ASSERT_EQ(map_read_file(*w, file_with(m)), 1) << c.name;
        map_index_columns(*w);
        EXPECT_EQ(map_image(*w), expected) << c.name;
        EXPECT_EQ(w->store.cursor, reference->store.cursor) << c.name;
        EXPECT_FALSE(word_in_use(w->store, static_cast<uint32_t>(reference->store.cursor))) << c.name;
    }
    // One byte over the limit is still refused.
    std::vector<uint8_t> over = plain;
    over.resize(kMaxMapBytes + 1, 0);
    EXPECT_EQ(map_read_file(*reference, file_with(over)), -1);
}

TEST(MapFile, BorderClosingColoursVoxelsFacingAirAcrossTheEdge) {
    // Column 511 of row 40 is low; column 0 beside it is high: its side
    // facing x = 511 is exposed only across the wrap-around.
    auto w = make_world([](int x, int y) { return (x == 511 && y == 40) ? 50 : 20; });
    const uint8_t* c = column_data(*w, column_index(0, 40));
    // The build coloured only the top (its in-map neighbours are as high).
    // The closing re-encode colours 20..49: facing air in column 511.
    EXPECT_EQ(c[1], 20);
    EXPECT_EQ(c[2], 49);
    const uint8_t* interior = column_data(*w, column_index(5, 40));
    EXPECT_EQ(interior[2], 20);
}
