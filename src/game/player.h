#pragma once

#include <cstdint>

#include "core/types.h"

typedef struct _ENetPeer ENetPeer;

// One of the 32 player slots. Field order follows the record as the rest of
// the server documents it; the slot index is the player id on the wire.
struct Player {
    Vec3 pos;       // body position
    Vec3 eye;       // pos after each movement step, z smoothed after a climb
    Vec3 vel;       // voxel units per 1/32 s; z > 0 is falling
    Vec3 strafe;
    Vec3 height;
    Vec3 forward;
    int32_t team = -1;  // -1 connected but not joined; 0 or 1
    int32_t weapon = 0;
    int32_t move_forward = 0;
    int32_t move_backward = 0;
    int32_t move_left = 0;
    int32_t move_right = 0;
    int32_t jump = 0;
    int32_t crouch = 0;
    int32_t sneak = 0;
    int32_t primary_fire = 0;
    int32_t tool = 2;
    uint32_t block_colour = 0x7F7F7F;
    int32_t alive = 0;
    int32_t in_use = 0;
    int32_t airborne = 0;
    int32_t wading = 0;
    int32_t score = 0;
    int32_t blocks = 0;
    int32_t clip_ammo = 0;
    int32_t reserve_ammo = 0;
    int32_t grenades = 0;
    int32_t health = 0;
    ServerTime next_shot_time = 0.0;    // server clock
    ServerTime reload_done_time = 0.0;  // server clock
    ServerTime last_climb_time = 0.0;   // server clock
    int64_t respawn_time = 0;           // calendar seconds
    int64_t own_half_damage_time = 0;   // calendar seconds
    int64_t next_restock_time = 0;      // calendar seconds
    int32_t id = 0;
    int32_t is_admin = 0;
    int32_t muted = 0;       // chat not relayed
    int32_t told_muted = 0;  // the player has been told once
    int32_t flood_count = 0;
    int32_t weapon_digs = 0;  // blocks the shots counted so far may still dig
    ENetPeer* peer = nullptr;
    char name[16] = {};
    // Kept by the server for its status page only; no message carries them.
    int32_t kills = 0;   // enemies killed by a hit or a grenade since the join
    int32_t deaths = 0;  // every death since the join, whatever the cause
};
