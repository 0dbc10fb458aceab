/*
 * Prepares a player's slot for the join and for each new life, and picks where a joining player
 * appears. init_player fills the slot but sets no position or facing, so spawn_player has to run
 * after it. spawn_player changes only the server's record; announce_spawn is the separate step
 * that tells the clients. Both setup functions clear keys and timers and call refill_player, so a
 * new life starts without the held keys or pending reload of the last one.
 */
#include "game/player_ops.h"

#include <cstring>

#include "core/server.h"
#include "fairplay/fairplay.h"
#include "game/weapons.h"
#include "game/events.h"
#include "game/outbox.h"

namespace {

void clear_keys(Player& p) {
    p.move_forward = 0;
    p.move_backward = 0;
    p.move_left = 0;
    p.move_right = 0;
    p.jump = 0;
    p.crouch = 0;
    p.sneak = 0;
    p.primary_fire = 0;
}

// Each team's end of the map: where its players come in when the mode has
// nothing better to offer.
Rect fallback_area(int team) { return team == 0 ? Rect{0, 128, 128, 386} : Rect{386, 128, 512, 386}; }

}  // namespace

void init_player(Player& p, int id, int team, int weapon, int tool, int score, uint32_t colour,
                 const char* name) {
    p.vel = Vec3{};
    p.weapon = weapon;
    clear_keys(p);
    p.tool = tool;
    p.block_colour = colour;
    set_team(p, team);
    p.alive = 1;
    p.in_use = 1;
    p.wading = 0;
    p.airborne = 0;
    p.score = score;
    p.kills = 0;
    p.deaths = 0;
    // Reads p.weapon for the ammunition, so it must come after the weapon is stored above.
    refill_player(p);
    p.last_climb_time = 0.0;
    p.next_shot_time = 0.0;
    p.reload_done_time = 0.0;
    p.weapon_digs = 0;
    p.respawn_time = 0;
    p.own_half_damage_time = 0;
    p.next_restock_time = 0;
    p.id = id;
    p.is_admin = 0;
    p.flood_count = 0;
    // At most 15 characters are taken, which leaves a byte for the terminator. The rest is zeroed
    // because announce_spawn copies the name by size, and bytes of an earlier, longer name would
    // go out with it.
    size_t n = 0;
    if (name != nullptr) {
        for (; n + 1 < sizeof p.name && name[n] != '\0'; ++n) p.name[n] = name[n];
    }
    for (size_t i = n; i < sizeof p.name; ++i) p.name[i] = '\0';
}

void set_team(Player& p, int team) { p.team = team; }

void spawn_player(Server& s, int id, float x, float y) {
    if (id < 0 || id >= kMaxPlayers) return;
    Player& p = s.game.players[id];
    // Team 0 starts out facing larger x, the others smaller x: toward the opposite end of the map,
    // as fallback_area places the ends.
    if (p.team == 0) {
        p.strafe = Vec3{0.0f, 1.0f, 0.0f};
        p.forward = Vec3{1.0f, 0.0f, 0.0f};
    } else {
        p.strafe = Vec3{0.0f, -1.0f, 0.0f};
        p.forward = Vec3{-1.0f, 0.0f, 0.0f};
    }
    p.height = Vec3{0.0f, 0.0f, 1.0f};
    // z grows downward, so subtracting the body height lifts the player off the floor: a floor at
    // 60 puts pos.z at 57.6.
    const int h = floor_height(s.world, static_cast<int>(x), static_cast<int>(y));
    const double body_height = static_cast<double>(2.4f);
    p.pos = Vec3{x, y, static_cast<float>(static_cast<double>(h) - body_height)};
    p.eye = p.pos;
    p.vel = Vec3{};
    clear_keys(p);
    p.tool = 2;
    p.block_colour = kDefaultBlockColour;
    p.alive = 1;
    p.next_shot_time = 0.0;
    p.reload_done_time = 0.0;
    p.weapon_digs = 0;
    p.last_climb_time = 0.0;
    p.wading = 0;
    p.airborne = 0;
    refill_player(p);
    fairplay_spawn(s, id);
}

void refill_player(Player& p) {
    const int w = p.weapon >= 0 && p.weapon < kWeaponCount ? p.weapon : 0;
    p.blocks = kFullBlocks;
    p.clip_ammo = weapon_table[w].clip_size;
    p.reserve_ammo = weapon_table[w].reserve_size;
    p.grenades = kFullGrenades;
    p.health = kFullHealth;
}

int respawn_delay(const Game& g) { return g.game_mode == 0 ? 5 : 8; }

Vec3 join_spawn_point(Server& s, const Player& p) {
    Game& g = s.game;
    const int team = p.team == 0 ? 0 : 1;
    Rect r = fallback_area(team);
    if (g.game_mode == 0) {
        r = g.team_spawn_area[team];
    } else {
        int owned[kMaxObjectives];
        uint32_t n = 0;
        // The cap keeps the loop from writing past the end of owned.
        const uint32_t count = g.objective_count <= kMaxObjectives ? g.objective_count : kMaxObjectives;
        for (uint32_t i = 0; i < count; ++i) {
            if (g.objectives[i].owner == team) owned[n++] = static_cast<int>(i);
        }
        // A team always owns a territory; should it not, the team's end of
        // the map rather than a division by zero.
        if (n > 0) {
            // The cast to unsigned keeps k within 0..n-1 whatever the sign of the random number.
            const uint32_t k = static_cast<uint32_t>(rng_next(s.world.rng)) % n;
            r = g.objectives[owned[k]].area;
        }
    }
    return random_point_in_rect(s.world, r.x0, r.y0, r.x1, r.y1);
}

// The point is passed in because p.pos will not do: spawn_player has already raised its z by the
// body height.
void announce_spawn(Server& s, const Player& p, float x, float y, float z) {
    PlayerSpawnMsg m;
    m.player_id = static_cast<uint8_t>(p.id);
    m.weapon = static_cast<uint8_t>(p.weapon);
    m.team = p.team == 0 ? 0 : 1;
    m.pos = Vec3{x, y, z};
    std::memcpy(m.name, p.name, sizeof m.name);
    say_to_all(s, m);
    event_spawn(s, p.id);
}
