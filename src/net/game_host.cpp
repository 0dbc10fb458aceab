#include "net/game_host.h"

#include <enet/enet.h>

#include "admin/lists.h"
#include "admin/operators.h"
#include "core/server.h"
#include "game/ctf.h"
#include "game/events.h"
#include "game/player_state.h"
#include "net/fanout.h"
#include "net/handlers.h"
#include "net/join.h"
#include "net/map_transfer.h"
#include "protocol/messages.h"
#include "platform/ipv4.h"

namespace {

constexpr uint8_t kAnySender = kSenderLoading | kSenderUnjoined | kSenderDead | kSenderAlive;
constexpr uint8_t kNotJoined = kSenderLoading | kSenderUnjoined;
constexpr uint8_t kJoined = kSenderDead | kSenderAlive;

struct MessageRule {
    MessageHandler handler = nullptr;
    uint8_t senders = 0;  // the sender states it is handled in
};

// Who may send what. A message from a sender in any other state is dropped
// before its handler runs; the handlers check only their own rules.
// - One join per map: only from a slot on no team.
// - Team and weapon changes only from a joined player: the join's
//   initialisation is what puts a slot into the game.
// - Grenades are thrown by the dead too (from where they fell), but only by
//   a player on a team: a slot back on no team after a map change keeps its
//   grenades, and its blast would spare nobody.
// - Chat from anyone connected, even a client still loading.
struct HandlerTable {
    MessageRule by_id[256] = {};
    constexpr HandlerTable() {
        by_id[0] = {on_player_position, kSenderAlive};
        by_id[1] = {on_player_orientation, kSenderAlive};
        by_id[3] = {on_input_state, kSenderAlive};
        by_id[4] = {on_hit_report, kSenderAlive};
        by_id[5] = {on_grenade_throw, kJoined};
        by_id[6] = {on_tool_change, kSenderAlive};
        by_id[7] = {on_block_colour, kSenderAlive};
        by_id[8] = {on_join_request, kNotJoined};
        by_id[11] = {on_block_action, kSenderAlive};
        by_id[14] = {on_chat_message, kAnySender};
        by_id[24] = {on_fog_colour, kSenderAlive};
        by_id[25] = {on_reload, kSenderAlive};
        by_id[26] = {on_team_change, kJoined};
        by_id[27] = {on_weapon_change, kJoined};
    }
};

constexpr HandlerTable kHandlers;

// The slot that this peer owns, or -1. A stale pointer left by an earlier
// connection of the same ENet peer never counts.
int slot_of(const Server& s, const ENetPeer* peer) {
    const int id = player_of_peer(peer);
    if (!valid_player_id(id)) return -1;
    const Player& p = s.game.players[id];
    return p.in_use != 0 && p.peer == peer ? id : -1;
}

void notify_removal(Server& s, const Player& p, int text_id) {
    PlayerNoticeMsg m;
    m.player_id = static_cast<uint8_t>(p.id);
    m.text_id = static_cast<uint8_t>(text_id);
    send_message_to_all(s, m);
}

void show_player_text(Server& s, const Player& p, int text_id) {
    if (!player_joined(p)) {
        net_text_int(s, text_id, p.id);
    } else {
        net_text_str(s, text_id, p.name);
    }
}

void configure_throttle(const Server& s, ENetPeer* peer) {
    // ENet's packet throttle thins unreliable packets when acknowledgements
    // come back late, and the same throttle scales the reliable window
    // (throttle x window / 32, at least one datagram in flight). Measured
    // through simulated links (README, "ENet's throttle"), letting it go down
    // made a map more than three times slower on a slow lossy link and
    // thinned WorldUpdates in play, and shortened no queue in play. It stays
    // up. The setting is the game host's own, not sent to the client.
    const PeerThrottle& t = s.net.throttle;
    peer->packetThrottleInterval = t.interval_ms;
    peer->packetThrottleAcceleration = t.acceleration;
    peer->packetThrottleDeceleration = t.deceleration;
}

}  // namespace

static_assert(kMaxMessageBytes >= MapChunkMsg::kSize && kMaxMessageBytes >= WorldUpdateMsg::kSize &&
                  kMaxMessageBytes >= GameStateMsg::kSize && kMaxMessageBytes > ChatMessageMsg::kSize,
              "every message of the protocol must fit the host's limit");

void limit_game_host(ENetHost* host) {
    host->maximumPacketSize = kMaxMessageBytes;
    host->maximumWaitingData = kMaxWaitingBytesPerPeer;
}

MessageHandler message_handler(uint8_t id) { return kHandlers.by_id[id].handler; }

uint8_t sender_state(const Server& s, int player) {
    if (!valid_player_id(player)) return 0;
    const Player& p = s.game.players[player];
    if (!player_connected(p)) return 0;
    if (player_joined(p)) return player_alive(p) ? kSenderAlive : kSenderDead;
    return map_transfer_holding(s, player) ? kSenderLoading : kSenderUnjoined;
}

void handle_message(Server& s, int player, const uint8_t* data, size_t length) {
    if (data == nullptr || length < 2) return;  // too short to carry an id
    const MessageRule& rule = kHandlers.by_id[data[0]];
    if (rule.handler == nullptr || (rule.senders & sender_state(s, player)) == 0) return;
    rule.handler(s, player, data, length);
}

int player_of_peer(const ENetPeer* peer) {
    if (peer == nullptr || peer->data == nullptr) return -1;
    return *static_cast<const int32_t*>(peer->data);
}

void service_game_host(Server& s) {
    if (s.net.host == nullptr) return;
    ENetEvent event;
    while (enet_host_service(s.net.host, &event, 0) > 0) {
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                on_client_connect(s, event.peer, event.data);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                on_client_disconnect(s, event.peer);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                dispatch_message(s, event.peer, event.packet);
                break;
            default:
                break;
        }
    }
}

void on_client_connect(Server& s, ENetPeer* peer, uint32_t connect_data) {
    if (peer == nullptr) return;
    // ENet reuses peer records: nothing of an earlier connection may speak for this one.
    peer->data = nullptr;
    uint32_t refusal = connect_data != s.net.client_checksum ? kRefusedWrongClient : 0;

    const int limit = s.net.max_players < kMaxPlayers ? static_cast<int>(s.net.max_players) : kMaxPlayers;
    int slot = 0;
    while (slot < kMaxPlayers && s.game.players[slot].in_use != 0) ++slot;
    if (slot >= limit) return;

    const uint32_t address = peer->address.host;
    if (s.net.last_kicked_address != 0 && address == s.net.last_kicked_address) {
        // A kicked player must not be able to hold peers by reconnecting.
        peer_reset(s, peer);
        return;
    }
    if (list_contains_address(s.net.ban_list, address) || timed_ban_refuses(s, address)) refusal = kRefusedBanned;
    if (refusal != 0) {
        peer_disconnect(s, peer, refusal);
        return;
    }

    char dotted[16];
    ipv4_to_text(address, dotted);
    net_text_int_str(s, 52, slot, dotted);
    s.stats.joins += 1;
    map_transfer_forget(s, slot);
    s.net.player_count += 1;
    s.net.count_changed = 1;

    // Nothing of the previous occupant survives.
    Player& p = s.game.players[slot];
    p = Player{};
    p.in_use = 1;
    p.team = -1;
    p.id = slot;
    p.peer = peer;
    peer->data = &p.id;
    configure_throttle(s, peer);

    send_map(s, slot);
    if (p.in_use == 0 || p.peer != peer) return;  // the transfer failed and the client was removed
    send_existing_players(s, slot);
}

void on_client_disconnect(Server& s, ENetPeer* peer) {
    const int id = slot_of(s, peer);
    if (id < 0) {
        if (peer != nullptr) peer->data = nullptr;
        return;
    }
    remove_player(s, id, id == s.admin.vote_target ? 1 : 0);
    peer->data = nullptr;
}

void dispatch_message(Server& s, ENetPeer* peer, ENetPacket* packet) {
    if (packet == nullptr) return;
    const int id = slot_of(s, peer);
    if (id >= 0) handle_message(s, id, packet->data, packet->dataLength);
    enet_packet_destroy(packet);
}

void remove_player(Server& s, int id, int reason) {
    if (!valid_player_id(id)) return;
    Player& p = s.game.players[id];
    if (!player_connected(p)) return;
    const bool joined = player_joined(p);

    if (reason == 0) {
        show_player_text(s, p, joined ? 53 : 55);
    } else {
        int text_id;
        if (reason == 1) {
            s.stats.kicks += 1;
            s.net.last_kicked_address = p.peer != nullptr ? p.peer->address.host : 0;
            text_id = joined ? 40 : 56;
        } else {
            // 2: the rules' permanent ban; 3: a timed ban, already in its table.
            s.stats.bans += 1;
            if (reason == 2) list_add_player(s.net.ban_list, p);
            text_id = joined ? 51 : 54;
        }
        if (p.peer != nullptr) peer_reset(s, p.peer);
        if (s.admin.vote_target == id) s.admin.vote_target = -1;
        notify_removal(s, p, text_id);
        show_player_text(s, p, text_id);
    }

    if (joined) event_leave(s, id);  // the slot still reads as the player
    p.in_use = 0;
    map_transfer_forget(s, id);  // nothing it was owed goes anywhere now
    if (s.admin.vote_target == id) s.admin.vote_target = -1;  // nobody left to vote on
    vote_forget_player(s, id);
    s.net.player_count -= 1;
    s.net.count_changed = 1;
    if (p.peer != nullptr) p.peer->data = nullptr;
    if (!joined) return;

    if (s.game.game_mode == 0) drop_intel(s, p);
    PlayerLeftMsg m;
    m.player_id = static_cast<uint8_t>(id);
    send_message_to_all(s, m);
}
