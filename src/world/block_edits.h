#pragma once

#include <cstdint>

struct World;

// Callers keep 0 <= x, y <= 511 and 0 <= z <= 62 for build_block,
// remove_block and remove_block_stack; remove_block_cube also accepts -1 and
// clamps. The removals queue floating-structure candidates.
void build_block(World& w, int x, int y, int z, uint32_t colour);
void remove_block(World& w, int x, int y, int z);
void remove_block_stack(World& w, int x, int y, int z);
void remove_block_cube(World& w, int x, int y, int z);
