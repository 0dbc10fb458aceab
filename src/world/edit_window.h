#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/rng.h"

struct World;

// Colour for a voxel that the encoder must colour and that had none.
using ColourFn = uint32_t (*)(World& w, int x, int y, int z);
uint32_t colour_exposed(World& w, int x, int y, int z);

// Block edits decode the columns around the edited ones into three rows of
// run lists used in rotation (rows R - 2, R - 1 and R), re-encoding a row
// once its neighbours on both sides are known.
struct EditWindow {
    static constexpr int32_t kClosed = INT32_MIN;
    static constexpr size_t kStorageBytes = 792584;
    static constexpr int kRowValues = 512 * 128;

    std::unique_ptr<uint8_t[]> storage;
    int32_t* base = nullptr;  // three rows of 512 run lists, 8-byte aligned

    int32_t row = kClosed;    // current row R
    int current = 0;          // buffer (0..2) that holds row R
    int32_t first_x = 0;
    int32_t last_x = 0;
    bool first_flush = false;
    bool final_flush = false;
    int32_t low1 = 0, high1 = -1;  // decoded x range of row R - 1
    int32_t low2 = 0, high2 = -1;  // decoded x range of row R - 2

    ColourFn slot = colour_exposed;
    uint32_t block_colour = 0;
    uint32_t jitter_seed = 0;

    alignas(4) uint8_t out[512] = {};  // encoder output

    // A batch is all or nothing: its re-encoded columns wait here until the
    // commit has found room for every one of them. Store words change only
    // then, so a batch that does not fit leaves the map as it was.
    struct Staged {
        uint32_t index = 0;     // column
        uint32_t offset = 0;    // of its new bytes in `staged_bytes`
        uint32_t words = 0;     // new length in words
        uint32_t old_word = 0;  // what it replaces (set by the commit)
        uint32_t old_words = 0;
        uint32_t new_word = 0;
        int32_t earlier = -1;   // the entry of the same column before it in this batch
    };
    std::vector<Staged> staged;
    std::vector<uint8_t> staged_bytes;
    std::unique_ptr<uint32_t[]> staged_columns;  // one bit per column: staged in this batch
    // Draws of the batch, given back when it is refused.
    Rng rng_at_open;
    uint32_t jitter_at_open = 0;
    // Set by the players' edits for their next batch: it must leave
    // kEditReserveWords free, so that the server's own upkeep (seam repairs)
    // still finds room once players have filled the store.
    bool keep_reserve = false;
};

// Words a player's edit must leave free.
constexpr uint32_t kEditReserveWords = 262144;  // 1 MiB

// Opens column (x, y) for editing and returns its run list in the window.
// Rows must come in increasing order (modulo 512) and x increasing in a row.
int32_t* edit_column(World& w, int x, int y);
// Re-encodes every column touched since the window opened, then closes it.
// False when the new columns did not fit in the store, even after compacting
// it: the batch is dropped and the map (and the random draws) stay as they
// were.
bool edit_commit(World& w);
