// Hits, grenade throws, tool changes and reload requests.
#include <cmath>

#include "core/server.h"
#include "fairplay/fairplay.h"
#include "game/damage.h"
#include "game/events.h"
#include "game/grenades.h"
#include "game/player_state.h"
#include "game/weapons.h"
#include "net/fanout.h"
#include "net/handlers.h"

namespace {

// Measured on x and y separately, so the range is a square around the shooter and height is not
// limited.
constexpr float kHitRange = 128.0f;
constexpr float kAimHalfSize = 2.0f;
constexpr int kMeleeDamage = 100;
constexpr int kCloseRangeFactor = 3;

// Aim point of a hit kind on the target: head at the eye, legs 1.8 below,
// everything else 0.9 below (z grows downward).
Vec3 aim_point(const Player& target, int kind) {
    // With an eye at z 30, kind 1 aims at 30, kind 3 at 31.8, and the rest, melee included, at
    // 30.9.
    Vec3 v = target.eye;
    if (kind == 3)
        v.z = v.z + 1.8f;
    else if (kind != 1)
        v.z = v.z + 0.9f;
    return v;
}

}  // namespace

// Tests the claim against the server's own positions first, then works out the damage, then lets
// fairplay_hit and the event hook refuse it, and only then applies it. The target id must be
// bounded before it indexes the player table.
void on_hit_report(Server& s, int player, const uint8_t* data, size_t length) {
    Player& shooter = s.game.players[player];
    if (shooter.primary_fire == 0) return;
    HitReportMsg m;
    if (!read_message(data, length, m)) return;
    if (m.target >= kMaxPlayers) return;
    const Player& target = s.game.players[m.target];
    if (!player_alive(target)) return;
    // Team mates can be hurt only shortly after digging on their own half: with a stored time of
    // 100, a hit at 101 goes on and one at 102 is dropped.
    if (shooter.team == target.team && clock_calendar(s.clock) > target.own_half_damage_time + 1) return;
    // Written as a negated comparison so that a NaN position, for which every comparison is false,
    // is refused too.
    if (!(std::fabs(shooter.pos.x - target.pos.x) <= kHitRange)) return;
    if (!(std::fabs(shooter.pos.y - target.pos.y) <= kHitRange)) return;
    const int kind = m.kind;
    if (kind > 4) return;
    const Vec3 aim = aim_point(target, kind);
    if (!is_in_aim_box(shooter, aim.x, aim.y, aim.z, kAimHalfSize)) return;
    int amount;
    int kill_kind;
    if (kind == 4) {
        if (distance3(shooter.eye.x, shooter.eye.y, shooter.eye.z, target.eye.x, target.eye.y, target.eye.z) ==
            0.0f)
            return;
        // Melee counts only with tool 0 in hand, whatever weapon the shooter carries.
        if (shooter.tool != 0) return;
        amount = kMeleeDamage;
        kill_kind = kKillMelee;
    } else {
        const WeaponSpec& w = weapon_of(shooter);
        amount = weapon_damage(w, kind);
        // Strictly nearer than close_range, measured in three dimensions, triples the damage: 20
        // becomes 60, but at exactly close_range it stays 20.
        if (shooter.weapon == kWeaponShotgun &&
            distance3(shooter.pos.x, shooter.pos.y, shooter.pos.z, target.pos.x, target.pos.y, target.pos.z) <
                static_cast<float>(w.close_range))
            amount = amount * kCloseRangeFactor;
        kill_kind = kind == 1 ? kKillHead : kKillBody;
    }
    if (!fairplay_hit(s, player, m.target, kind)) return;
    // The hook may rewrite the amount through the pointer; zero or less cancels the hit.
    if (!event_hit(s, player, m.target, kind, &amount) || amount <= 0) return;
    if (!shooter.in_use || !player_alive(target)) return;  // the hook removed one of them
    const Vec3 source = shooter.pos;
    damage_player(s, m.target, amount, player, &source, kill_kind);
}

void on_grenade_throw(Server& s, int player, const uint8_t* data, size_t length) {
    GrenadeThrowMsg m;
    if (!read_message(data, length, m)) return;
    const Player& p = s.game.players[player];
    if (p.grenades <= 0 || s.game.grenade_count >= kMaxGrenades) return;
    if (!add_grenade(s, player, m.fuse)) return;
    // The new grenade is read back from the end of the list, so the others are sent the server's
    // position and velocity in place of those the thrower reported.
    const Grenade& g = s.game.grenades_in_flight[s.game.grenade_count - 1];
    m.player_id = static_cast<uint8_t>(player);
    m.pos = g.position;
    m.vel = g.velocity;
    const Wire<GrenadeThrowMsg> w = wire(m);
    send_to_playing_except(s, make_packet(w.bytes, w.length, GrenadeThrowMsg::kDelivery), player);
}

void on_tool_change(Server& s, int player, const uint8_t* data, size_t length) {
    Player& p = s.game.players[player];
    ToolChangeMsg m;
    if (!read_message(data, length, m)) return;
    m.player_id = static_cast<uint8_t>(player);
    // Clears the finish time that on_reload sets, so that a pending reload does not outlast the
    // tool change.
    p.reload_done_time = 0.0;
    p.tool = m.tool;  // any byte; nothing indexes a table by it
    const Wire<ToolChangeMsg> w = wire(m);
    send_to_playing_except(s, make_packet(w.bytes, w.length, ToolChangeMsg::kDelivery), player);
}

void on_reload(Server& s, int player, const uint8_t* data, size_t length) {
    Player& p = s.game.players[player];
    ReloadMsg m;
    if (!read_message(data, length, m)) return;
    const WeaponSpec& w = weapon_of(p);
    // A repeated request starts the wait again: at clock 50.0 with a reload time of 2.5 the finish
    // moves to 52.5.
    p.reload_done_time = s.clock.server_clock + static_cast<double>(w.reload_time);
    m.player_id = static_cast<uint8_t>(player);
    // A shell-by-shell reload is reported step by step by the player update.
    if (w.whole_clip_reload != 0) {
        const Wire<ReloadMsg> bytes = wire(m);
        send_to_nearby(s, player, make_packet(bytes.bytes, bytes.length, ReloadMsg::kDelivery));
    }
}
