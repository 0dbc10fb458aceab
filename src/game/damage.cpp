/*
 * Applies one piece of damage and, when it kills, runs the whole death in a fixed order: player
 * state, intel drop, notice to everyone, score. The victim is marked dead before any of that, so a
 * later hit on him returns at the top and cannot count a second death.
 */
#include "game/damage.h"

#include "core/server.h"
#include "game/ctf.h"
#include "game/player_ops.h"
#include "game/player_state.h"
#include "net/fanout.h"

void damage_player(Server& s, int victim, int amount, int attacker, const Vec3* source, int kind) {
    if (victim < 0 || victim >= kMaxPlayers) return;
    Player& v = s.game.players[victim];
    if (v.alive == 0) return;
    v.health -= amount;
    if (v.health > 0) {
        HealthUpdateMsg m;
        m.health = static_cast<uint8_t>(v.health);
        m.has_source = kind < kKillFall ? 1 : 0;
        if (kind < kKillFall && source != nullptr) {
            m.source_x = source->x;
            m.source_y = source->y;
        }
        send_message_to_player(s, victim, m);
        return;
    }
    const int delay = respawn_delay(s.game);
    v.alive = 0;
    v.deaths += 1;
    s.stats.deaths += 1;
    v.respawn_time = clock_calendar(s.clock) + delay;
    if (s.game.game_mode == 0) drop_intel(s, v);
    KillNoticeMsg k;
    k.victim = static_cast<uint8_t>(victim);
    // From kKillFall on nobody is credited and the byte is 0. That is also a real slot id, so a
    // reader has to look at the kind before the killer.
    k.killer = kind < kKillFall ? static_cast<uint8_t>(attacker) : 0;
    k.kind = static_cast<uint8_t>(kind);
    k.respawn_delay = static_cast<uint8_t>(delay);
    send_message_to_all(s, k);
    if (kind < kKillFall && valid_player_id(attacker)) {
        Player& a = s.game.players[attacker];
        // Only a player on a team scores: the slot of a thrower who has left
        // may hold a newcomer by the time his grenade goes off.
        if (player_joined(a) && a.team != v.team) {
            a.score += 1;
            a.kills += 1;
            s.stats.kills += 1;
        }
    }
}
