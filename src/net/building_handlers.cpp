// Block actions, the building colour and the admins' fog colour.
#include <cmath>

#include "core/server.h"
#include "net/fanout.h"
#include "net/flood.h"
#include "net/handlers.h"

namespace {

constexpr int kToolSpade = 0;
constexpr int kToolWeapon = 2;
constexpr float kSpadeReach = 4.0f;
constexpr int kBlockStockLimit = 50;
constexpr int kOwnHalfEdge = 256;

bool in_editable_bounds(const BlockActionMsg& m) {
    return m.x >= 0 && m.x < 512 && m.y >= 0 && m.y < 512 && m.z >= 0 && m.z < 63;
}

bool within_spade_reach(const Player& p, const BlockActionMsg& m) {
    return std::fabs(static_cast<float>(m.x) + 0.5f - p.pos.x) <= kSpadeReach &&
           std::fabs(static_cast<float>(m.y) + 0.5f - p.pos.y) <= kSpadeReach &&
           std::fabs(static_cast<float>(m.z) + 0.5f - p.pos.z) <= kSpadeReach;
}

// Destroying blocks on one's own half is remembered: the hit handler uses it
// to tell friendly fire from griefing.
void own_half_rule(Server& s, Player& p, int x) {
    const bool own = p.team == 0 ? x < kOwnHalfEdge : x >= kOwnHalfEdge;
    if (own) p.own_half_damage_time = clock_calendar(s.clock);
}

// Applies the action; true when the world changed.
bool apply_block_action(Server& s, Player& p, const BlockActionMsg& m) {
    switch (m.kind) {
        case 0:
            if (p.blocks <= 0) return false;
            p.blocks -= 1;
            build_block(s.world, m.x, m.y, m.z, p.block_colour);
            return true;
        case 1:
            if (p.tool == kToolSpade && p.blocks < kBlockStockLimit) p.blocks += 1;
            remove_block(s.world, m.x, m.y, m.z);
            own_half_rule(s, p, m.x);
            return true;
        case 2:
            remove_block_stack(s.world, m.x, m.y, m.z);
            own_half_rule(s, p, m.x);
            return true;
        default:
            return false;
    }
}

}  // namespace

void on_block_action(Server& s, int player, const uint8_t* data, size_t length) {
    Player& p = s.game.players[player];
    BlockActionMsg m;
    if (!read_message(data, length, m)) return;
    m.player_id = static_cast<uint8_t>(player);
    if (!in_editable_bounds(m)) return;
    if (p.tool != kToolWeapon && !flood_count_action(s, player)) return;
    if (p.tool == kToolSpade && !within_spade_reach(p, m)) return;
    if (p.tool == kToolWeapon && p.clip_ammo <= 0) return;
    // Only what the server applied is relayed: clients must never hold a
    // block that the server's world does not. The map a loading client gets
    // is queued whole at its connection, so a relay always follows its last
    // chunk on the same reliable channel.
    if (!apply_block_action(s, p, m)) return;
    send_message_to_all(s, m);
}

void on_block_colour(Server& s, int player, const uint8_t* data, size_t length) {
    Player& p = s.game.players[player];
    BlockColourMsg m;
    if (!read_message(data, length, m)) return;
    m.player_id = static_cast<uint8_t>(player);
    p.block_colour = m.colour;
    const Wire<BlockColourMsg> w = wire(m);
    send_to_playing_except(s, make_packet(w.bytes, w.length, BlockColourMsg::kDelivery), player);
}

void on_fog_colour(Server& s, int player, const uint8_t* data, size_t length) {
    const Player& p = s.game.players[player];
    if (p.is_admin == 0) return;
    FogColourMsg m;
    if (!read_message(data, length, m)) return;
    m.player_id = static_cast<uint8_t>(player);
    s.config.fog[0] = static_cast<uint8_t>(m.colour);
    s.config.fog[1] = static_cast<uint8_t>(m.colour >> 8);
    s.config.fog[2] = static_cast<uint8_t>(m.colour >> 16);
    send_message_to_all(s, m);
}
