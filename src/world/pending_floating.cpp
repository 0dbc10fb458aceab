// Placeholders for floating-structure removal until it is written.
#include "world/world.h"

void world_init(World&) {}
void world_maintain(World&) {}
