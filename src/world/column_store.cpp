/*
 * Keeps every map column as a run of words in one shared buffer, found through the table.
 * Allocation and release work on the bitmap, with free_words and the cursor kept in step; copying
 * the bytes and updating the table is left to the caller, except in store_compact, which does
 * both. Column lengths are not stored but worked out from the span headers, so a column must be
 * measured while its bytes are intact.
 */
#include "world/column_store.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

static_assert(std::endian::native == std::endian::little,
              "colour words and span headers are stored little-endian");

ColumnStore::ColumnStore()
    : table(new uint32_t[kColumns]()),
      words(new uint32_t[kWords]()),
      bitmap(new uint32_t[kBitmapWords]()),
      tops(new uint8_t[kColumns]()) {
    // An empty store still keeps word 0 used, which the allocator's downward
    // scan relies on.
    bitmap[0] = 1;
}

// Reads through the table, so the table entry and the column's bytes must already be in place.
void column_tops_update(ColumnStore& s, int32_t column) {
    if (column >= 0) {
        s.tops[column] = column_ptr(s, static_cast<uint32_t>(column))[kSpanTop];
        return;
    }
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) s.tops[i] = column_ptr(s, i)[kSpanTop];
}

int column_size(const uint8_t* column) {
    const uint8_t* p = column;
    while (p[kSpanNext] != 0) p += 4 * p[kSpanNext];
    // The last span has no next offset, so its length comes from its inclusive colour range: top
    // 10 and end 12 give 2 * 4 + 8 = 16 bytes, one header and three colours.
    return static_cast<int>(p - column) + (p[kSpanTopEnd] - p[kSpanTop]) * 4 + 8;
}

static void set_bits(ColumnStore& s, uint32_t first, uint32_t count, bool used) {
    for (uint32_t i = first; i < first + count; ++i) {
        uint32_t mask = 1u << (i & 31);
        const bool was = (s.bitmap[i >> 5] & mask) != 0;
        if (used) {
            s.bitmap[i >> 5] |= mask;
            // Only a real change of the bit counts, so marking or releasing a word twice leaves
            // free_words right.
            if (!was) s.free_words -= 1;
        } else {
            s.bitmap[i >> 5] &= ~mask;
            if (was) s.free_words += 1;
        }
    }
}

void store_mark_words(ColumnStore& s, uint32_t first, uint32_t count) { set_bits(s, first, count, true); }

void store_release_words(ColumnStore& s, uint32_t first, uint32_t count) { set_bits(s, first, count, false); }

void column_release(ColumnStore& s, uint32_t word) {
    int bytes = column_size(store_bytes(s) + 4u * word);
    set_bits(s, word, static_cast<uint32_t>(bytes / 4), false);
}

[[noreturn]] void store_out_of_room(int bytes) {
    // The text catalogue may not be loaded here, so this one is built in.
    std::fprintf(stderr,
                 "\nFATAL: the map's 16 MiB word buffer is full (no room for a column of %d "
                 "bytes). The server cannot continue and stops now.\n",
                 bytes);
    std::fflush(stderr);
    std::exit(-1);
}

// Probes every n words, since a free run of n words cannot fit between two probes. With n = 4 and
// words 12 to 15 free, a probe at 10 misses, the one at 14 hits, the scan goes back to 12 and the
// cursor ends at 16. The size must be at least 4 bytes, or the probe could not move on.
uint32_t column_allocate(ColumnStore& s, int bytes) {
    const int32_t n = bytes / 4;
    const int32_t limit = static_cast<int32_t>(ColumnStore::kWords) - n;
    int32_t c = s.cursor;
    for (int pass = 0; pass < 2; ++pass) {
        while (c < limit) {
            if (word_in_use(s, static_cast<uint32_t>(c))) {
                c += n;
                continue;
            }
            int32_t e = c - 1;
            while (!word_in_use(s, static_cast<uint32_t>(e))) --e;
            bool free_run = true;
            // Words from e + 1 to c are already known to be free, so only those above c are
            // tested.
            for (int32_t i = e + n; i > c; --i) {
                if (word_in_use(s, static_cast<uint32_t>(i))) {
                    free_run = false;
                    break;
                }
            }
            if (!free_run) {
                c += n;
                continue;
            }
            set_bits(s, static_cast<uint32_t>(e + 1), static_cast<uint32_t>(n), true);
            s.cursor = e + 1 + n;
            return static_cast<uint32_t>(e + 1);
        }
        // The second pass starts from the bottom to find room behind the old cursor.
        c = 0;
    }
    s.cursor = 0;
    return kNoRoom;
}

// Pointers into the buffer taken before this call no longer point at their columns afterwards;
// look them up again through the table.
bool store_compact(ColumnStore& s) {
    // Word index in the high bits, column index in the low 18: sorted, the
    // columns come in buffer order, and each moves down (or stays), never
    // over a column not yet moved.
    std::unique_ptr<uint64_t[]> order(new (std::nothrow) uint64_t[ColumnStore::kColumns]);
    if (!order) return false;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) order[i] = (uint64_t{s.table[i]} << 18) | i;
    std::sort(order.get(), order.get() + ColumnStore::kColumns);
    // Packing starts at word 1 because word 0 must stay out of every column.
    uint32_t at = 1;
    uint32_t* words = s.words.get();
    for (uint32_t k = 0; k < ColumnStore::kColumns; ++k) {
        const uint32_t index = static_cast<uint32_t>(order[k] & (ColumnStore::kColumns - 1));
        const uint32_t from = static_cast<uint32_t>(order[k] >> 18);
        const uint32_t n = static_cast<uint32_t>(column_size(store_bytes(s) + 4u * from)) / 4;
        // The old and new places may overlap when the gap is shorter than the column, so memcpy
        // would not do.
        if (from != at) std::memmove(words + at, words + from, n * sizeof(uint32_t));
        s.table[index] = at;
        at += n;
    }
    store_mark_used_below(s, at);
    return true;
}

void store_mark_used_below(ColumnStore& s, uint32_t end_word) {
    s.cursor = static_cast<int32_t>(end_word);
    const uint32_t full = end_word / 32;
    std::memset(s.bitmap.get(), 0xff, full * sizeof(uint32_t));
    std::memset(s.bitmap.get() + full, 0, (ColumnStore::kBitmapWords - full) * sizeof(uint32_t));
    // For end_word = 70, two bitmap words are filled and the third gets its low six bits, words 64
    // to 69. When end_word equals kWords there is no partial word to write.
    if (full < ColumnStore::kBitmapWords) s.bitmap[full] = (1u << (end_word & 31)) - 1u;
    s.free_words = ColumnStore::kWords - end_word;
}

// Walks down the spans. With a first top of 10 and a second span whose air starts at 20 and top is
// 30, z = 5 is air, 15 solid, 25 air and 30 solid.
bool column_is_solid(const uint8_t* column, int z) {
    const uint8_t* p = column;
    for (;;) {
        if (z < p[kSpanTop]) return false;
        if (p[kSpanNext] == 0) return true;
        p += 4 * p[kSpanNext];
        if (z < p[kSpanAir]) return true;
    }
}

#include "world/world.h"

// The pointer goes stale once an edit gives the column new words or compaction moves it.
const uint8_t* column_data(const World& w, uint32_t index) { return column_ptr(w.store, index); }
