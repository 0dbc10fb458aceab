// Block actions, the building colour and the admins' fog colour.
#include <cmath>

#include <algorithm>

#include "core/server.h"
#include "fairplay/fairplay.h"
#include "game/events.h"
#include "game/player_state.h"
#include "game/weapons.h"
#include "net/fanout.h"
#include "net/flood.h"
#include "net/handlers.h"
#include "world/run_list.h"

namespace {

constexpr int kToolSpade = 0;
constexpr int kToolWeapon = 2;
constexpr float kSpadeReach = 4.0f;
constexpr int kBlockStockLimit = 50;
constexpr int kOwnHalfEdge = 256;
// A bullet reaches as far as a hit may be reported from: 128 on x and y.
constexpr float kWeaponReach = 128.0f;

bool in_editable_bounds(const BlockActionMsg& m) {
    return m.x >= 0 && m.x < 512 && m.y >= 0 && m.y < 512 && m.z >= 0 && m.z < 63;
}

bool within_spade_reach(const Player& p, const BlockActionMsg& m) {
    return std::fabs(static_cast<float>(m.x) + 0.5f - p.pos.x) <= kSpadeReach &&
           std::fabs(static_cast<float>(m.y) + 0.5f - p.pos.y) <= kSpadeReach &&
           std::fabs(static_cast<float>(m.z) + 0.5f - p.pos.z) <= kSpadeReach;
}

bool within_weapon_reach(const Player& p, const BlockActionMsg& m) {
    return std::fabs(static_cast<float>(m.x) + 0.5f - p.eye.x) <= kWeaponReach &&
           std::fabs(static_cast<float>(m.y) + 0.5f - p.eye.y) <= kWeaponReach;
}

bool is_dig(const BlockActionMsg& m) { return m.kind == 1 || m.kind == 2; }

// Destroying blocks on one's own half is remembered: the hit handler uses it
// to tell friendly fire from griefing.
void own_half_rule(Server& s, Player& p, int x) {
    const bool own = p.team == 0 ? x < kOwnHalfEdge : x >= kOwnHalfEdge;
    if (own) p.own_half_damage_time = clock_calendar(s.clock);
}

void note_edit(Server& s, const BlockActionMsg& m) {
    if (m.kind != 2) {
        fairplay_edit(s, m.x, m.y, m.z);
        return;
    }
    for (int z = m.z - 1; z <= m.z + 1; ++z) fairplay_edit(s, m.x, m.y, z);
}

enum class Applied { changed, nothing, no_room };

// Applies the action. Stocks and the own-half time change only with the map.
Applied apply_block_action(Server& s, Player& p, const BlockActionMsg& m) {
    switch (m.kind) {
        case 0:
            if (p.blocks <= 0) return Applied::nothing;
            if (!build_block(s.world, m.x, m.y, m.z, p.block_colour)) return Applied::no_room;
            p.blocks -= 1;
            return Applied::changed;
        case 1:
            if (!remove_block(s.world, m.x, m.y, m.z)) return Applied::no_room;
            if (p.tool == kToolSpade && p.blocks < kBlockStockLimit) p.blocks += 1;
            own_half_rule(s, p, m.x);
            return Applied::changed;
        case 2:
            if (!remove_block_stack(s.world, m.x, m.y, m.z)) return Applied::no_room;
            own_half_rule(s, p, m.x);
            return Applied::changed;
        default:
            return Applied::nothing;
    }
}

// An edit the store had no room for: the client may already show it, so it
// is told what the server holds for each voxel the action named, and only
// it. A voxel that is air goes as a removal; a solid one as a build in its
// own colour, the sender's building colour set around it for that one block.
void put_back_view(Server& s, int player, const Player& p, const BlockActionMsg& m) {
    const int z0 = m.kind == 2 ? std::max(m.z - 1, 0) : m.z;
    const int z1 = m.kind == 2 ? std::min(m.z + 2, 62) : m.z + 1;
    const uint8_t* column = column_data(s.world, column_index(m.x, m.y));
    for (int z = z0; z < z1; ++z) {
        BlockActionMsg v = m;
        v.player_id = static_cast<uint8_t>(player);
        v.z = z;
        const bool solid = is_solid_in_map(s.world, m.x, m.y, z);
        if (m.kind == 0) {
            if (solid) continue;  // it stands on both sides
            v.kind = 1;
            send_message_to_player(s, player, v);
            continue;
        }
        if (!solid) continue;
        uint32_t colour = p.block_colour;
        if (column_colour_at(column, z, &colour)) colour &= 0xffffffu;
        v.kind = 0;
        BlockColourMsg c;
        c.player_id = static_cast<uint8_t>(player);
        c.colour = colour;
        if (colour != p.block_colour) send_message_to_player(s, player, c);
        send_message_to_player(s, player, v);
        if (colour != p.block_colour) {
            c.colour = p.block_colour;
            send_message_to_player(s, player, c);
        }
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
    // A dig with the weapon is a bullet's (a pellet's): within its reach, and
    // paid for by a shot that the server itself counted. A shot counted is
    // paid for even when it was the clip's last round.
    const bool weapon_dig = p.tool == kToolWeapon && is_dig(m);
    if (p.tool == kToolWeapon && !weapon_dig && p.clip_ammo <= 0) return;
    if (weapon_dig && !within_weapon_reach(p, m)) return;
    if (weapon_dig) {
        const int32_t clip = p.clip_ammo;
        if (!take_weapon_dig(p, s.clock.server_clock)) return;
        if (p.clip_ammo < clip) fairplay_shot(s, player);  // the dig counted a round the frame did not
    }
    // Refused by a listener: the client may already show the action, so it
    // gets the server's voxels back, as for an edit the store had no room for.
    if (!event_block(s, player, m.kind, m.x, m.y, m.z)) {
        if (weapon_dig) p.weapon_digs += 1;
        put_back_view(s, player, p, m);
        return;
    }
    // Only what the server applied is relayed: clients must never hold a
    // block that the server's world does not. The map a loading client gets
    // is queued whole at its connection, so a relay always follows its last
    // chunk on the same reliable channel.
    if (m.kind == 0 && !fairplay_build(s, player, m.x, m.y, m.z)) {
        // The client may already show the block: it alone is told what the server holds.
        if (player_connected(p)) put_back_view(s, player, p, m);
        return;
    }
    switch (apply_block_action(s, p, m)) {
        case Applied::changed:
            note_edit(s, m);
            send_message_to_all(s, m);
            return;
        case Applied::nothing: return;
        case Applied::no_room:
            if (weapon_dig) p.weapon_digs += 1;  // the bullet dug nothing
            put_back_view(s, player, p, m);
            return;
    }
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
