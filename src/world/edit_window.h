#pragma once

#include <climits>
#include <cstdint>
#include <memory>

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
};

// Opens column (x, y) for editing and returns its run list in the window.
// Rows must come in increasing order (modulo 512) and x increasing in a row.
int32_t* edit_column(World& w, int x, int y);
// Re-encodes every column touched since the window opened, then closes it.
void edit_commit(World& w);
