#pragma once

// A client's own copy of the world: the transferred map image loaded into the
// server's column store, and the relayed block actions applied to it the way
// the server applied them.

#include <cstddef>
#include <cstdint>

#include "protocol/messages.h"
#include "world/world.h"

// Loads a map image (the bytes MapAssembly inflates) into `w`. False when the
// image is not a valid map; `w` is then unchanged.
bool world_from_image(World& w, const uint8_t* image, size_t length);

// Applies one relayed BlockAction: 0 build (in `colour`), 1 remove one block,
// 2 remove a stack of three, 3 a grenade's 3 x 3 x 3 hole. Anything outside
// the editable box, or another kind, is left alone. Floating structures are
// deleted at the next world_maintain, as on the server.
void apply_block_action(World& w, const BlockActionMsg& m, uint32_t colour);
