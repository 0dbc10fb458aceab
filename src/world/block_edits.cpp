/*
 * Applies single-voxel, three-high and cube edits through the edit window. Each function picks a
 * colour function in w.edit.slot, changes the run lists that edit_column hands out, then calls
 * edit_commit, which places the whole batch or nothing. Successful removals also set the changed
 * box before queueing floating candidates.
 */
#include "world/block_edits.h"

#include <algorithm>

#include "world/colouring.h"
#include "world/run_list.h"
#include "world/world.h"

namespace {
// Edits outside these bounds would touch the bottom layer or leave the map;
// the message handlers never send them, and they are dropped here too.
bool in_edit_range(int x, int y, int z) {
    return x >= 0 && x <= 511 && y >= 0 && y <= 511 && z >= 0 && z <= 62;
}
}  // namespace

bool build_block(World& w, int x, int y, int z, uint32_t colour) {
    if (!in_edit_range(x, y, z)) return false;
    // A refused commit puts back the generator and the jitter seed but not this colour, so it is
    // saved here.
    const uint32_t block_colour = w.edit.block_colour;
    w.edit.block_colour = colour | 0x7f000000u;
    w.edit.slot = colour_placed;
    // edit_commit clears this flag, so each edit sets it again.
    w.edit.keep_reserve = true;
    runs_add(edit_column(w, x, y), z, z + 1);
    if (!edit_commit(w)) {
        w.edit.block_colour = block_colour;
        return false;
    }
    ++w.watch.edits;
    return true;
}

bool remove_block(World& w, int x, int y, int z) {
    if (!in_edit_range(x, y, z)) return false;
    w.edit.slot = colour_exposed;
    w.edit.keep_reserve = true;
    runs_remove(edit_column(w, x, y), z, z + 1);
    if (!edit_commit(w)) return false;
    ++w.watch.edits;
    set_edit_box(w, x, x + 1, y, y + 1, z, z + 1);
    queue_floating_candidates(w);
    return true;
}

bool remove_block_stack(World& w, int x, int y, int z) {
    if (!in_edit_range(x, y, z)) return false;
    // The end is exclusive: z = 10 clears 9, 10 and 11, while z = 0 clears 0 and 1.
    const int z0 = std::max(z - 1, 0);
    const int z1 = std::min(z + 2, 62);
    w.edit.slot = colour_exposed;
    w.edit.keep_reserve = true;
    runs_remove(edit_column(w, x, y), z0, z1);
    if (!edit_commit(w)) return false;
    ++w.watch.edits;
    set_edit_box(w, x, x + 1, y, y + 1, z0, z1);
    queue_floating_candidates(w);
    return true;
}

bool remove_block_cube(World& w, int x, int y, int z) {
    // The centre may lie just outside: x = -1 gives the range 0 to 1, one column.
    if (x < -1 || x > 512 || y < -1 || y > 512 || z < -1 || z > 62) return false;
    const int x0 = std::max(x - 1, 0);
    const int x1 = std::min(x + 2, 512);
    const int y0 = std::max(y - 1, 0);
    const int y1 = std::min(y + 2, 512);
    const int z0 = std::max(z - 1, 0);
    const int z1 = std::min(z + 2, 62);
    w.edit.slot = colour_exposed;
    w.edit.keep_reserve = true;
    // Rows form the outer loop because edit_column flushes when y changes and then advances by
    // exactly one row.
    for (int cy = y0; cy < y1; ++cy) {
        for (int cx = x0; cx < x1; ++cx) runs_remove(edit_column(w, cx, cy), z0, z1);
    }
    if (!edit_commit(w)) return false;
    ++w.watch.edits;
    set_edit_box(w, x0, x1, y0, y1, z0, z1);
    queue_floating_candidates(w);
    return true;
}
