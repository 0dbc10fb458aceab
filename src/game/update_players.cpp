/*
 * Advances each joined player by one frame, then lets the mode and the clients see the result. A
 * dead player waits for the respawn time; a living one is moved, takes fall damage and then fires
 * or reloads. The mode's hook runs after the loop, so it sees everyone at the new positions.
 * Respawns go by calendar seconds in now, while movement, shots and reloads use server_clock.
 */
#include "core/server.h"
#include "fairplay/fairplay.h"
#include "game/damage.h"
#include "game/movement.h"
#include "game/player_state.h"
#include "game/weapons.h"
#include "game/outbox.h"
#include "game/world_update.h"

namespace {

void fire_or_reload(Server& s, Player& p, int id) {
    const ServerTime now = s.clock.server_clock;
    const WeaponSpec& w = weapon_of(p);
    if (p.primary_fire != 0 && p.tool == 2 && p.clip_ammo != 0 && p.next_shot_time < now) {
        fire_shot(p, now);
        fairplay_shot(s, id);
        return;
    }
    // Zero means that no reload is under way, so it has to be ruled out before the time is
    // compared.
    if (p.reload_done_time != 0.0 && p.reload_done_time <= now) {
        reload_step(p, now);
        ReloadMsg m;
        m.player_id = static_cast<uint8_t>(id);
        m.clip_ammo = static_cast<uint8_t>(p.clip_ammo);
        m.reserve_ammo = static_cast<uint8_t>(p.reserve_ammo);
        const Wire<ReloadMsg> bytes = wire(m);
        if (w.whole_clip_reload == 0) {
            say(s, Audience::kNearby, id, bytes.bytes, bytes.length, ReloadMsg::kDelivery);
        }
        say(s, Audience::kPlayer, id, bytes.bytes, bytes.length, ReloadMsg::kDelivery);
    }
}

}  // namespace

void update_players(Server& s, int64_t now) {
    Game& g = s.game;
    for (int i = 0; i < kMaxPlayers; ++i) {
        Player& p = g.players[i];
        if (!player_joined(p)) continue;
        if (p.alive == 0) {
            if (now >= p.respawn_time && g.hooks.on_respawn != nullptr) g.hooks.on_respawn(s, p);
            continue;
        }
        const int d = move_player(s.world, p, s.clock.frame_dt, s.clock.server_clock);
        if (d > 0) {
            damage_player(s, i, d, 0, nullptr, kKillFall);
            // The fall may have killed the player, who must not fire in the same frame.
            if (p.alive == 0) continue;
        }
        fire_or_reload(s, p, i);
    }
    if (g.hooks.on_players_updated != nullptr) g.hooks.on_players_updated(s, now);
    if (g.next_world_update_time < s.clock.server_clock) {
        send_world_update(s);
        // Counted from this send and not from the time it was due, so a slow frame is not followed
        // by a burst of updates.
        g.next_world_update_time = s.clock.server_clock + 0.1;
    }
}
