// Placeholder for the map generator until it is written.
#include "world/world.h"

void map_generate(World&, uint32_t) {}
