/*
 * Keeps the grenades in flight in a packed array, moves them each frame and turns expired ones
 * into damage and a hole in the map. add_grenade appends a record at the thrower's eye;
 * process_grenades then either steps it with fly or takes it out and passes a copy to explode.
 * Removal fills the gap with the last record, so the array keeps no order of throwing.
 */
#include "game/grenades.h"

#include "core/server.h"
#include "game/damage.h"
#include "game/movement.h"
#include "game/player_state.h"
#include "game/outbox.h"

namespace {

struct Cell {
    int x, y, z;
};

Cell cell_at(const Vec3& v) { return Cell{cell_of(v.x), cell_of(v.y), cell_of(v.z)}; }

void explode(Server& s, const Grenade& g) {
    const Cell c = cell_at(g.position);
    const int o = g.owner;
    const int owner_team = valid_player_id(o) ? s.game.players[o].team : -1;
    // Players first, in id order, so the sight lines see the map before the blast.
    for (int j = 0; j < kMaxPlayers; ++j) {
        const Player& p = s.game.players[j];
        if (!player_alive(p)) continue;
        // The thrower is hurt by his own grenade, his team mates are not.
        if (j != o && p.team == owner_team) continue;
        const float dx = p.eye.x - g.position.x;
        const float dy = p.eye.y - g.position.y;
        const float dz = p.eye.z - g.position.z;
        // The negated form also skips a player when a difference is NaN. The reach is a cube, not
        // a sphere: 15 units along one axis gives 4096 / 225 = 18 damage, 15 along all three gives
        // 4096 / 675 = 6.
        if (!(dx > -16.0f && dx < 16.0f && dy > -16.0f && dy < 16.0f && dz > -16.0f && dz < 16.0f)) continue;
        if (line_of_sight(s.world, p.eye.x, p.eye.y, p.eye.z, g.position.x, g.position.y, g.position.z) == 0)
            continue;
        damage_player(s, j, blast_damage(dx * dx + dy * dy + dz * dz), o, &g.position, kKillGrenade);
    }
    // A centre at z -1 is let through because the cube around it still reaches layer 0.
    if (c.x < 0 || c.x > 511 || c.y < 0 || c.y > 511 || c.z < -1 || c.z >= 63) return;
    // A blast the store has no room for leaves the map as it is, and no
    // client hears of it.
    if (!remove_block_cube(s.world, c.x, c.y, c.z)) return;
    fairplay_edit_box(s, c.x - 1, c.y - 1, c.z - 1, c.x + 1, c.y + 1, c.z + 1);
    BlockActionMsg m;
    m.player_id = static_cast<uint8_t>(o);
    m.kind = 3;
    m.x = c.x;
    m.y = c.y;
    m.z = c.z;
    say_to_all(s, m);
    if (valid_player_id(o)) {
        Player& owner = s.game.players[o];
        if ((owner.team == 0 && c.x < 256) || (owner.team != 0 && c.x >= 256))
            owner.own_half_damage_time = clock_calendar(s.clock);
    }
}

void fly(const World& w, Grenade& g, float dt) {
    const Vec3 p0 = g.position;
    g.velocity.z = g.velocity.z + dt;
    // Velocity is in units per 1/32 s: with dt = 1/64 the factor is 0.5, so a velocity of 1 moves
    // half a unit.
    const float f = dt * 32.0f;
    g.position.x = g.position.x + g.velocity.x * f;
    g.position.y = g.position.y + g.velocity.y * f;
    g.position.z = g.position.z + g.velocity.z * f;
    const Cell n = cell_at(g.position);
    if (!is_solid_wrapped_62(w, n.x, n.y, n.z)) return;
    const Cell o = cell_at(p0);
    // Picks the axis to reflect. An axis qualifies when the cell changed along it and either no
    // other axis changed, or the cell reached without that axis's step is free. Going from cell
    // (5,5,5) into solid (6,5,5) reverses x. On a diagonal move z is preferred, then x, then y;
    // when none qualifies the grenade only slows down.
    if (n.z != o.z && ((n.x == o.x && n.y == o.y) || !is_solid_wrapped_62(w, n.x, n.y, o.z))) {
        g.velocity.z = -g.velocity.z;
    } else if (n.x != o.x && ((n.y == o.y && n.z == o.z) || !is_solid_wrapped_62(w, o.x, n.y, n.z))) {
        g.velocity.x = -g.velocity.x;
    } else if (n.y != o.y && ((n.x == o.x && n.z == o.z) || !is_solid_wrapped_62(w, n.x, o.y, n.z))) {
        g.velocity.y = -g.velocity.y;
    }
    // The whole step is undone rather than cut short at the surface, and 0.36 of the speed is
    // left.
    g.position = p0;
    g.velocity.x = g.velocity.x * 0.36f;
    g.velocity.y = g.velocity.y * 0.36f;
    g.velocity.z = g.velocity.z * 0.36f;
}

}  // namespace

int32_t blast_damage(float r2) {
    const float q = 4096.0f / r2;
    if (!(r2 > 0.0f) || !(q < 1e9f)) return 4096;
    return static_cast<int32_t>(q);
}

bool add_grenade(Server& s, int owner, float fuse) {
    Game& g = s.game;
    if (!valid_player_id(owner)) return false;
    Player& p = g.players[owner];
    if (p.grenades <= 0 || g.grenade_count >= kMaxGrenades || g.grenade_count < 0) return false;
    Grenade& n = g.grenades_in_flight[g.grenade_count];
    n.position = p.eye;
    n.velocity = Vec3{p.vel.x + p.forward.x, p.vel.y + p.forward.y, p.vel.z + p.forward.z};
    // Only the upper end is limited: a negative fuse is kept and goes off at the next
    // process_grenades.
    n.explode_time = s.clock.server_clock + static_cast<double>(fuse < 3.0f ? fuse : 3.0f);
    n.owner = owner;
    g.grenade_count += 1;
    p.grenades -= 1;
    return true;
}

void process_grenades(Server& s) {
    Game& g = s.game;
    for (int i = 0; i < g.grenade_count; ++i) {
        Grenade& n = g.grenades_in_flight[i];
        if (n.explode_time < s.clock.server_clock) {
            // A copy is needed because n refers to the slot that is overwritten next.
            const Grenade blown = n;
            // The last live record takes this slot; it is handled next frame.
            g.grenade_count -= 1;
            g.grenades_in_flight[i] = g.grenades_in_flight[g.grenade_count];
            explode(s, blown);
        } else {
            fly(s.world, n, s.clock.frame_dt);
        }
    }
}
