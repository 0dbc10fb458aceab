#pragma once

#include <cstdint>
#include <cstdio>

#include "core/rng.h"
#include "core/types.h"
#include "world/column_store.h"
#include "world/edit_window.h"
#include "world/floating.h"

// The voxel world: column store, edit window, floating-structure state and
// the shared random generator (its draws colour exposed voxels and place
// spawn points and objectives).
// Told of every column whose bytes change, so that a copy of the map image
// kept elsewhere (the map transfer's) can follow; column -1 means all of them.
struct ColumnWatch {
    void (*changed)(void* context, int32_t column) = nullptr;
    void* context = nullptr;
    uint64_t edits = 0;  // block edits made: builds, removals, explosions
    uint64_t refused = 0;      // edit batches dropped: no room in the store
    uint64_t compactions = 0;  // times the store was compacted to make room
};

struct World {
    ColumnStore store;
    EditWindow edit;
    FloatingState floating;
    Rng rng;
    ColumnWatch watch;
};

inline void world_column_changed(World& w, int32_t column) {
    column_tops_update(w.store, column);
    if (w.watch.changed != nullptr) w.watch.changed(w.watch.context, column);
}

// --- Interface used by the rest of the server -------------------------------

// Edit window storage: allocated by start-up, freed by shut-down; the base is
// re-aligned by every global reset.
bool edit_window_allocate(World& w);
void edit_window_release(World& w);
void edit_window_reset(World& w);

// Map file. map_read_file closes the file; it returns 1 when the file replaced
// the map, 0 when given no file, and -1 when the file is not a valid map (the
// map in memory is then unchanged).
int map_read_file(World& w, std::FILE* file);
void map_index_columns(World& w);
int map_save(const World& w, const char* path);
void map_generate(World& w, uint32_t seed);

// Floating-structure removal: a whole-map sweep after a load, and the
// per-frame deletion of what edits cut loose.
void world_init(World& w);
// Called for each floating structure as it is removed, with its bounds
// (inclusive), before its voxels go.
using StructureRemoved = void (*)(void* context, int x0, int y0, int z0, int x1, int y1, int z1);
void world_maintain(World& w, StructureRemoved removed = nullptr, void* context = nullptr);

// Column bytes for the map transfer: the column's first span header, and the
// byte length of a column starting there.
const uint8_t* column_data(const World& w, uint32_t index);
int column_size(const uint8_t* column);

// Floating-structure removal hooks used by the edits and the map load: the
// box of the last removal (upper bounds exclusive), queuing the spans around
// it as candidates, and emptying the structure list.
void set_edit_box(World& w, int x0, int x1, int y0, int y1, int z0, int z1);
void queue_floating_candidates(World& w);
void clear_structure_list(World& w);

// Queries, block edits, map building and validation.
#include "world/block_edits.h"
#include "world/map_file.h"
#include "world/queries.h"
