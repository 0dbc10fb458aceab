#include "game/weapons.h"

#include "game/player.h"

const WeaponSpec weapon_table[kWeaponCount] = {
    {49, 100, 33, 33, 0.5f, 2.5f, 10, 50, 1, 0},
    {24, 75, 16, 16, 0.1f, 2.5f, 30, 120, 1, 0},
    {21, 24, 14, 14, 1.0f, 0.5f, 6, 48, 0, 25},
};

const WeaponSpec& weapon_of(const Player& p) {
    return weapon_table[p.weapon >= 0 && p.weapon < kWeaponCount ? p.weapon : 0];
}

int weapon_damage(const WeaponSpec& w, int kind) {
    switch (kind) {
    case 0: return w.damage_torso;
    case 1: return w.damage_head;
    case 2: return w.damage_arms;
    default: return w.damage_legs;
    }
}

void reload_step(Player& p, double server_clock) {
    const WeaponSpec& w = weapon_of(p);
    if (w.whole_clip_reload != 0) {
        p.reload_done_time = 0.0;
        const int32_t t = p.clip_ammo + p.reserve_ammo;
        p.clip_ammo = t < w.clip_size ? t : w.clip_size;
        p.reserve_ammo = t - w.clip_size > 0 ? t - w.clip_size : 0;
        return;
    }
    if (p.clip_ammo < w.clip_size && p.reserve_ammo > 0) {
        p.clip_ammo += 1;
        p.reserve_ammo -= 1;
    }
    if (p.clip_ammo < w.clip_size && p.reserve_ammo > 0)
        p.reload_done_time = server_clock + static_cast<double>(w.reload_time);
    else
        p.reload_done_time = 0.0;
}
