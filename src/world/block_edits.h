#pragma once

#include <cstdint>

struct World;

// Callers keep 0 <= x, y <= 511 and 0 <= z <= 62 for build_block,
// remove_block and remove_block_stack; remove_block_cube also accepts -1 and
// clamps. The removals queue floating-structure candidates.
// Each returns true when the edit was made, false when it was not: out of
// range, or the store has no room for it (the map is then unchanged; see
// kEditReserveWords).
bool build_block(World& w, int x, int y, int z, uint32_t colour);
bool remove_block(World& w, int x, int y, int z);
bool remove_block_stack(World& w, int x, int y, int z);
bool remove_block_cube(World& w, int x, int y, int z);
