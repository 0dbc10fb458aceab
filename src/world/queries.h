#pragma once

#include <cstdint>

#include "core/types.h"

struct World;
struct Player;

// Physics test: outside the map in x or y is solid, above it (z < 0) air;
// z = 63 answers what layer 62 holds.
bool is_solid(const World& w, float x, float y, float z);

// Floor of a float as a cell index. Values beyond +-1e9 (and NaN, as the low
// end) are held there, so any client-influenced float gives a defined cell
// that lies outside the map.
int cell_of(float v);

// A horizontal coordinate held inside the map's columns: [0, 512).
float hold_in_map(float v);
// Outside the map in x or y is air.
bool is_solid_in_map(const World& w, int x, int y, int z);
// Column (x AND 511, y AND 511); no range test.
bool is_solid_wrapped(const World& w, int x, int y, int z);
// As is_solid_wrapped, with z = 63 tested as 62.
bool is_solid_wrapped_62(const World& w, int x, int y, int z);

// Highest solid voxel of column (x, y); x and y must lie in 0..511.
int floor_height(const World& w, int x, int y);
// First solid z at or below z in column (x, y); x and y must lie in 0..511.
int floor_below(const World& w, int x, int y, int z);

// A random column of [x0, x1) x [y0, y1) whose floor is above the bottom
// layer (the 32nd try when none is found): its centre at the floor's height.
Vec3 random_point_in_rect(World& w, int x0, int y0, int x1, int y1);
// The same for a size x size square placed at (x, y) - size / 2 + offset,
// clamped to the map.
Vec3 random_point_near(World& w, float x, float y, float z, int size, int offset);

// 1 when no solid voxel lies on the voxel walk from the start's cell to the
// end's cell (at most 32 cells tested, the start cell never), 0 otherwise.
int line_of_sight(const World& w, float x0, float y0, float z0, float x1, float y1, float z1);
// The same walk over up to `max_cells` cells; a solid cell for which
// `is_air` (when given) answers true does not block.
using CellIsAir = bool (*)(const void* context, int x, int y, int z);
int line_of_sight_long(const World& w, float x0, float y0, float z0, float x1, float y1, float z1, int max_cells,
                       CellIsAir is_air = nullptr, const void* context = nullptr);
// Whether any of `count` lines is clear: 1 when line_of_sight_long would
// answer 1 for one of them, 0 when it would answer 0 for all. Lines are
// walked side by side, cell for cell the same walks, so that the choice of
// the axis to step costs no mispredicted branch.
struct SightLine {
    float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f;
    float x1 = 0.0f, y1 = 0.0f, z1 = 0.0f;
};
int any_line_of_sight(const World& w, const SightLine* lines, int count, int max_cells, CellIsAir is_air = nullptr,
                      const void* context = nullptr);
// The cells that line_of_sight would test, in order, ignoring solidity;
// returns their number (at most 32).
int line_of_sight_cells(float x0, float y0, float z0, float x1, float y1, float z1,
                        int32_t cells[32][3]);

// The point lies in front of the player, inside the square tube of half-width
// `half` around its aim line.
bool is_in_aim_box(const Player& p, float x, float y, float z, float half);
float distance3(float ax, float ay, float az, float bx, float by, float bz);
