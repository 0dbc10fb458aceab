/*
 * Holds the weapon figures and the ammunition and timing rules built on them. fire_shot spends the
 * round, either when the frame update finds a shot due or when take_weapon_dig needs one slightly
 * earlier. Both paths go through next_shot_time, so a shot counted early for a dig is not counted
 * again by the frame.
 */
#include "game/weapons.h"

#include "game/player.h"

const WeaponSpec weapon_table[kWeaponCount] = {
    {49, 100, 33, 33, 0.5f, 2.5f, 10, 50, 1, 0, 1},
    {24, 75, 16, 16, 0.1f, 2.5f, 30, 120, 1, 0, 1},
    {21, 24, 14, 14, 1.0f, 0.5f, 6, 48, 0, 25, 8},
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
        // Rounds left in the clip are kept: 3 in the clip and 50 in reserve make 53, which a clip
        // of 10 splits into 10 and 43. With 7 in all, the clip gets 7 and the reserve 0.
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

void fire_shot(Player& p, double server_clock) {
    const WeaponSpec& w = weapon_of(p);
    if (w.whole_clip_reload == 0) p.reload_done_time = 0.0;  // a shot ends a shell-by-shell reload
    // Counted on time, the next shot is due an interval from now; counted
    // early for a dig, an interval after the time it was due.
    const double from = p.next_shot_time > server_clock ? p.next_shot_time : server_clock;
    // With an interval of 0.5, a shot due at 10.00 but counted at 9.96 puts the next at 10.50, not
    // 10.46, so early counting never raises the rate of fire.
    p.next_shot_time = from + static_cast<double>(w.fire_interval);
    p.clip_ammo -= 1;
    // The cap is 24 digs for the 8 pellets of the shotgun and 3 for the other weapons.
    const int32_t kept = w.pellets * kDigShotsKept;
    p.weapon_digs = p.weapon_digs + w.pellets < kept ? p.weapon_digs + w.pellets : kept;
}

bool take_weapon_dig(Player& p, double server_clock) {
    if (p.weapon_digs <= 0) {
        const bool due = p.primary_fire != 0 && p.tool == 2 && p.clip_ammo != 0 &&
                         p.next_shot_time < server_clock + kShotLead;
        if (!due) return false;
        fire_shot(p, server_clock);
    }
    p.weapon_digs -= 1;
    return true;
}
