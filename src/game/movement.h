#pragma once

#include "core/types.h"
#include "world/queries.h"  // cell_of

struct Player;
struct World;

// The player movement step. Clients run the same step and the server corrects
// them by it, so every operation is single precision in a fixed order. The
// functions take the world and the clock readings they need (not the whole
// server) so that the bot links and runs the very same code.

// One step of one alive player. Returns the fall damage (> 0), -1 for a hard
// landing without damage, or 0.
int move_player(const World& w, Player& p, float frame_dt, ServerTime server_clock);

// Moves the body by its velocity, axis after axis, climbing one-voxel steps.
void clip_move(const World& w, Player& p, float frame_dt, ServerTime server_clock);

// eye = pos, its z lagging below for a quarter second after a climb.
void update_eye(Player& p, ServerTime server_clock);

// Stores the look direction and derives strafe and height from it. A look
// straight up or down (or one whose horizontal length is not finite) keeps
// the previous strafe and height.
void set_orientation(Player& p, float x, float y, float z);

// The crouch key as the input handler sees it: standing up lifts the body,
// crouching on the ground lowers it.
void apply_crouch_key(Player& p, bool held);

