/*
 * Runs the capture-the-flag rules on four objectives: slots 0 and 1 are the intels of teams 0 and
 * 1, slots 2 and 3 their bases. A player of team t therefore takes slot 1 - t and brings it to
 * slot 2 + t. An owner of -1 means the intel lies on the map; otherwise it holds the carrier's id.
 * ctf_reset must have placed the objectives before the per-frame functions run. Those let loose
 * objectives settle on the ground and turn player positions into pickups, captures and restocks,
 * with a message for each change.
 */
#include "game/ctf.h"

#include <cmath>

#include "core/server.h"
#include "game/events.h"
#include "game/movement.h"
#include "game/player_ops.h"
#include "game/player_state.h"
#include "game/weapons.h"
#include "game/outbox.h"

namespace {

constexpr int kObjectiveCount = 4;

Vec3 point_in(Server& s, const Rect& r) { return random_point_in_rect(s.world, r.x0, r.y0, r.x1, r.y1); }

void send_objective_update(Server& s, int index) {
    ObjectiveUpdateMsg m;
    m.index = static_cast<uint8_t>(index);
    m.pos = s.game.objectives[index].position;
    say_to_all(s, m);
}

void send_intel_capture(Server& s, int player, bool win) {
    IntelCaptureMsg m;
    m.player_id = static_cast<uint8_t>(player);
    m.wins = win ? 1 : 0;
    say_to_all(s, m);
}

void send_intel_pickup(Server& s, int player) {
    IntelPickupMsg m;
    m.player_id = static_cast<uint8_t>(player);
    say_to_all(s, m);
}

void send_intel_drop(Server& s, int player, const Vec3& at) {
    IntelDropMsg m;
    m.player_id = static_cast<uint8_t>(player);
    m.pos = at;
    say_to_all(s, m);
}

void send_restock(Server& s, int player) {
    RestockMsg m;
    m.player_id = static_cast<uint8_t>(player);
    say_to_player(s, player, m);
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Only x and y go to spawn_player, while the announcement carries the point's z as well.
void respawn_in_area(Server& s, Player& p) {
    const int team = p.team == 0 ? 0 : 1;
    const Vec3 at = point_in(s, s.game.team_spawn_area[team]);
    spawn_player(s, p.id, at.x, at.y);
    announce_spawn(s, p, at.x, at.y, at.z);
}

bool missing_anything(const Player& p) {
    // A weapon number outside the table falls back to entry 0, so the lookups below stay within
    // weapon_table.
    const int w = p.weapon >= 0 && p.weapon < kWeaponCount ? p.weapon : 0;
    return p.blocks < kFullBlocks || p.clip_ammo < weapon_table[w].clip_size ||
           p.reserve_ammo < weapon_table[w].reserve_size || p.grenades < kFullGrenades ||
           p.health < kFullHealth;
}

void capture(Server& s, Player& p, int team) {
    Game& g = s.game;
    const int enemy_intel = 1 - team;
    p.score += 10;
    // Tested before the score is raised: with a limit of 10 and a score of 9, this capture ends
    // the round. The winning point is never stored, since ctf_reset sets both scores to 0.
    if (g.team_score[team] + 1 >= g.cap_limit) {
        ctf_reset(s);
        g.round_won = 1;
        send_intel_capture(s, p.id, true);
        // Sent after the reset, so clients receive the new places of both intels and both bases.
        for (int i = 0; i < kObjectiveCount; ++i) send_objective_update(s, i);
        for (Player& q : g.players) {
            if (player_alive(q)) respawn_in_area(s, q);
        }
        event_capture(s, p.id);
        event_round_end(s, team);
        return;
    }
    // The intel gets a new random place in its own team's area before its update goes out, so the
    // message carries the new position.
    g.objectives[enemy_intel].position = point_in(s, g.placement_area[enemy_intel]);
    g.team_score[team] += 1;
    g.objectives[enemy_intel].owner = -1;
    send_intel_capture(s, p.id, false);
    send_objective_update(s, enemy_intel);
    event_capture(s, p.id);
}

}  // namespace

// z grows downwards, so the eye is expected 2.25 above the objective. For one at z 60 that is
// 57.75, and an eye strictly between 55.75 and 59.75 passes.
bool at_objective(const Player& p, float x, float y, float z) {
    return std::fabs(p.eye.x - x) < 2.0f && std::fabs(p.eye.y - y) < 2.0f &&
           std::fabs(p.eye.z - (z - 2.25f)) < 2.0f;
}

// Starts a round afresh: intels uncarried, scores at 0, and each team's intel and base at separate
// random points of its spawn area. It sends nothing, so a caller with players connected must
// announce the new positions.
void ctf_reset(Server& s) {
    Game& g = s.game;
    g.objective_count = kObjectiveCount;
    g.team_spawn_area[0] = Rect{0, 128, 128, 386};
    g.team_spawn_area[1] = Rect{386, 128, 512, 386};
    g.placement_area[0] = g.team_spawn_area[0];
    g.placement_area[1] = g.team_spawn_area[1];
    g.objectives[0].owner = -1;
    g.objectives[1].owner = -1;
    g.objectives[0].position = point_in(s, g.placement_area[0]);
    g.objectives[1].position = point_in(s, g.placement_area[1]);
    g.objectives[2].position = point_in(s, g.placement_area[0]);
    g.objectives[3].position = point_in(s, g.placement_area[1]);
    g.team_score[0] = 0;
    g.team_score[1] = 0;
}

void ctf_respawn(Server& s, Player& p) { respawn_in_area(s, p); }

// Moves each loose objective at most one cell per call, so a long fall takes several calls, each
// with its own update.
void ctf_on_frame(Server& s) {
    for (int i = 0; i < kObjectiveCount; ++i) {
        if (i < 2 && s.game.objectives[i].owner != -1) continue;  // carried: stays where it was taken
        if (settle_objective(s, i)) send_objective_update(s, i);
    }
}

// Moves the objective one cell towards the surface and tells whether it moved. With ground solid
// from z 60 down, 58 goes to 59 and then 60, 62 goes to 61 and then 60, and 60 stays.
bool settle_objective(Server& s, int index) {
    Vec3& at = s.game.objectives[index].position;
    const int x = cell_of(at.x);
    const int y = cell_of(at.y);
    // A negative column becomes a huge number in the unsigned comparison below, so one test covers
    // both edges of 0 to 511.
    const int z = cell_of(at.z);
    // Outside the map's columns, or far above or below it, there is nothing
    // to settle on.
    if (static_cast<unsigned>(x) > 511u || static_cast<unsigned>(y) > 511u || z < -64 || z > 63) return false;
    // Solid above means buried. This is tested before the cell itself, because a buried objective
    // would otherwise pass for one at rest.
    if (is_solid_in_map(s.world, x, y, z - 1)) {
        at.z -= 1.0f;
        return true;
    }
    if (is_solid_in_map(s.world, x, y, z)) return false;
    at.z += 1.0f;
    return true;
}

void try_restock(Server& s, Player& p, int64_t now) {
    // The comparison is strict: after a restock at second 100 the next is possible at 104. A
    // player who lacks nothing does not start the wait.
    if (now <= p.next_restock_time || !missing_anything(p)) return;
    refill_player(p);
    send_restock(s, p.id);
    p.next_restock_time = now + 3;
}

void drop_intel(Server& s, Player& p) {
    // Keeps 1 - p.team at 0 or 1. With the owner test below, calling this for a player who carries
    // nothing has no effect.
    if (p.team != 0 && p.team != 1) return;
    Objective& intel = s.game.objectives[1 - p.team];
    if (intel.owner != p.id) return;
    // Put down inside the map's columns, on the floor below the carrier: an
    // intel outside the map would have nothing to settle on.
    const float px = hold_in_map(p.pos.x);
    const float py = hold_in_map(p.pos.y);
    const int x = static_cast<int>(px);
    const int y = static_cast<int>(py);
    // A carrier above or below the map's cells is brought to the nearest one, so the floor search
    // starts at a z from 0 to 63.
    const int z = clamp_int(cell_of(p.pos.z), 0, 63);
    intel.position = Vec3{px, py, static_cast<float>(floor_below(s.world, x, y, z))};
    // From here ctf_on_frame settles the intel again and any enemy in reach can pick it up.
    intel.owner = -1;
    send_intel_drop(s, p.id, intel.position);
}

void ctf_on_players_updated(Server& s, int64_t now) {
    Game& g = s.game;
    for (Player& p : g.players) {
        if (!player_alive(p)) continue;
        // Used as an index without a check, so a living player must be on team 0 or 1 here.
        const int t = p.team;
        const Objective& base = g.objectives[2 + t];
        if (at_objective(p, base.position.x, base.position.y, base.position.z)) {
            // The base is tested before the pickup, so an intel picked up within reach of the base
            // is captured on the next call. A carrier at the base captures and does not restock in
            // the same call.
            if (g.objectives[1 - t].owner == p.id) {
                capture(s, p, t);
            } else {
                try_restock(s, p, now);
            }
        }
        Objective& intel = g.objectives[1 - t];
        // With several players in reach, the first in g.players gets the intel, as setting the
        // owner closes this test for the rest.
        if (intel.owner == -1 && at_objective(p, intel.position.x, intel.position.y, intel.position.z)) {
            intel.owner = p.id;
            send_intel_pickup(s, p.id);
        }
    }
}

void ctf_fill_state(Server& s, GameStateMsg& msg) {
    const Game& g = s.game;
    msg.game_mode = 0;
    CtfStatePart& c = msg.ctf;
    // Cleared first, since each intel below fills either its carrier or its position and the other
    // keeps its default.
    c = CtfStatePart{};
    c.score[0] = g.team_score[0];
    c.score[1] = g.team_score[1];
    c.cap_limit = g.cap_limit;
    for (int team = 0; team < 2; ++team) {
        const Objective& intel = g.objectives[team];
        if (intel.owner != -1) {
            c.carried |= team == 0 ? kCarriedTeam0Intel : kCarriedTeam1Intel;
            c.carrier[team] = static_cast<uint8_t>(intel.owner);
        } else {
            c.intel[team] = intel.position;
        }
        c.base[team] = g.objectives[2 + team].position;
    }
}
