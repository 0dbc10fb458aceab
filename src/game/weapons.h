#pragma once

#include <cstdint>

struct Player;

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
    int32_t pellets;            // what one shot fires: each can dig a block
};

constexpr int kWeaponCount = 3;  // 0 rifle, 1 submachine gun, 2 shotgun
constexpr int kWeaponShotgun = 2;

extern const WeaponSpec weapon_table[kWeaponCount];

// The player's weapon; a weapon number outside the table reads as the rifle.
const WeaponSpec& weapon_of(const Player& p);

// Damage of a hit of kind 0..3 (torso, head, arms, legs).
int weapon_damage(const WeaponSpec& w, int kind);

// A client fires on its own clock, so its shot may reach the server a little
// before the server's own count of that shot is due.
constexpr double kShotLead = 0.05;
// Digs a player may hold from shots already counted, in shots.
constexpr int kDigShotsKept = 3;

// A round spent while the fire key is held: the shot the server counts. It
// grants the shot's digs (one per pellet), of which at most kDigShotsKept
// shots' worth are kept.
void fire_shot(Player& p, double server_clock);

// A block dug with the weapon: takes one of the digs that counted shots
// granted. With none left, a shot that is due (fire held, a round in the
// clip, `next_shot_time` reached or at most kShotLead away) is counted now and
// pays for it; the shot after it stays one fire interval later. False when
// the weapon cannot have made this dig.
bool take_weapon_dig(Player& p, double server_clock);

// One completed reload step: the whole clip, or one shell (scheduling the
// next step while there is room and reserve).
void reload_step(Player& p, double server_clock);
