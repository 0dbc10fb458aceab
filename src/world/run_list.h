#pragma once

#include <cstdint>

struct ColumnStore;
struct World;

// A run list: s0, e0, s1, e1, ..., sk, 64 -- the solid runs s .. e - 1 of one
// column in increasing z, separated by air; the last run reaches the bottom.
constexpr int kRunListValues = 128;

// Decodes column (x AND 511, y AND 511) into `out`.
void column_to_runs(const ColumnStore& s, int x, int y, int32_t* out);
// Makes z0 .. z1 - 1 solid (z0 < z1 <= 64).
void runs_add(int32_t* runs, int z0, int z1);
// Makes z0 .. z1 - 1 air (z0 < z1 <= 63).
void runs_remove(int32_t* runs, int z0, int z1);
// Number of values in a run list, the closing 64 included.
int runs_length(const int32_t* runs);

// Encodes column (x, y) from its run list and its four neighbours' (x - 1,
// x + 1, y - 1, y + 1) into `out`; returns the byte count. Voxels that were
// coloured keep their colour words; newly coloured ones take the colour slot.
int column_encode(World& w, const int32_t* own, const int32_t* left, const int32_t* right,
                  const int32_t* up, const int32_t* down, uint8_t* out, int x, int y);

// The same, with the column's current bytes given (an encoding not yet in
// the store).
int column_encode_over(World& w, const uint8_t* current, const int32_t* own, const int32_t* left,
                       const int32_t* right, const int32_t* up, const int32_t* down, uint8_t* out, int x, int y);

// The colour word stored for voxel z of the column; false when the voxel has
// none (air, or hidden inside a run).
bool column_colour_at(const uint8_t* column, int z, uint32_t* colour);

// Largest encoded column: 64 colour words and at most 64 headers.
constexpr int kMaxColumnBytes = 4 * 128;
