#pragma once

#include <cstdint>

#include "world/edit_window.h"

struct World;

// Colour of a built voxel: the builder's colour with the low three bits of
// each channel jittered; shade 0x7f.
uint32_t colour_placed(World& w, int x, int y, int z);
// Colour of a voxel laid open by digging: earth darkening with depth, a
// ripple of period 8 per axis and a random grain; shade 0x3f. Draws once
// from the shared generator.
uint32_t colour_exposed(World& w, int x, int y, int z);
// Brightness 37..127 of a voxel from the solid voxels up its -y/-z diagonal.
int shade_at(const World& w, int x, int y, int z);
