#pragma once

#include <cstdint>

// What the server needs to know of each weapon. Indexed by Player::weapon.
struct WeaponSpec {
    int32_t damage_torso;
    int32_t damage_head;
    int32_t damage_arms;
    int32_t damage_legs;
    float fire_interval;   // seconds between rounds while fire is held
    float reload_time;     // seconds of one reload step
    int32_t clip_size;
    int32_t reserve_size;
    int32_t whole_clip_reload;  // 1: one step fills the clip; 0: one shell per step
    int32_t close_range;        // hits from nearer than this do triple damage; 0 = never
};

constexpr int kWeaponCount = 3;  // 0 rifle, 1 submachine gun, 2 shotgun

extern const WeaponSpec weapon_table[kWeaponCount];
