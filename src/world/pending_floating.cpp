// Placeholders for floating-structure removal until it is written.
#include "world/world.h"

void world_init(World&) {}
void world_maintain(World&) {}
void set_edit_box(World&, int, int, int, int, int, int) {}
void queue_floating_candidates(World&) {}
void clear_structure_list(World&) {}
