/*
 * Chooses who receives a packet and passes it to ENet, or to the capture when one is set. Most
 * sends walk the slots and call deliver, which lets the map transfer hold the packet before
 * anything goes out. One packet is shared by all its receivers, so it is released only after the
 * last of them has been tried. Peer resets, disconnects and flushes take the same fork between
 * capture and ENet, while console texts go to both. deliver_statement maps the game's queued
 * statements onto these sends.
 */
#include "net/fanout.h"

#include <enet/enet.h>

#include <cmath>

#include "core/server.h"
#include "game/outbox.h"
#include "game/player_state.h"
#include "net/game_host.h"
#include "net/map_transfer.h"

namespace {

// Read afresh on each call, so setting or clearing the capture takes effect with the next
// operation.
bool capturing(const Server& s) { return s.net.capture != nullptr; }

// Takes no reference to the packet: the bytes are good only during the callback, and the caller
// still has to release the packet.
void capture_send(Server& s, int receiver, const ENetPacket* packet) {
    NetCapture& c = *s.net.capture;
    if (c.on_send != nullptr) {
        // Who owns the bytes is no part of the delivery.
        c.on_send(c.context, receiver, packet->data, packet->dataLength,
                  packet->flags & ~static_cast<uint32_t>(ENET_PACKET_FLAG_NO_ALLOCATE));
    }
}

// Hands the packet to one slot's peer (or to the capture).
// Only a slot in use, through the peer that owns it: a free slot keeps the
// pointer of its last peer, which ENet may since have given to someone else.
void deliver(Server& s, int slot, ENetPacket* packet) {
    const Player& p = s.game.players[slot];
    if (!player_connected(p)) return;
    // A client still waiting for its map gets this after its last chunk.
    if (map_transfer_hold(s, slot, packet)) return;
    if (capturing(s)) {
        capture_send(s, slot, packet);
        return;
    }
    if (p.peer != nullptr && player_of_peer(p.peer) == slot) enet_peer_send(p.peer, 0, packet);
}

// A packet no peer took is ours to free.
void release_if_unused(ENetPacket* packet) {
    // ENet raises the count for each peer that queues the packet, and a failed send leaves it
    // alone. This must follow the last delivery, since a packet freed earlier would still be in
    // use by the loop.
    if (packet->referenceCount == 0) enet_packet_destroy(packet);
}

}  // namespace

// Gives null when ENet cannot allocate the packet; the send functions accept that and send
// nothing.
ENetPacket* make_packet(const void* data, size_t length, uint32_t flags) {
    return enet_packet_create(data, length, flags);
}

void send_to_player(Server& s, int player, ENetPacket* packet) {
    if (packet == nullptr) return;
    // An id out of range reaches nobody, but the packet is still released below.
    if (valid_player_id(player)) deliver(s, player, packet);
    release_if_unused(packet);
}

// As enet_host_broadcast, but a client still waiting for its map keeps the
// packet for later.
static void broadcast_around_holds(Server& s, ENetPacket* packet) {
    if (capturing(s)) {
        // Under capture each receiver is reported by its slot, because some may be held while
        // others are not.
        for (int i = 0; i < kMaxPlayers; ++i)
            if (player_connected(s.game.players[i])) deliver(s, i, packet);
        release_if_unused(packet);
        return;
    }
    ENetHost* host = s.net.host;
    for (size_t i = 0; host != nullptr && i < host->peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        if (peer->state != ENET_PEER_STATE_CONNECTED) continue;
        const int id = player_of_peer(peer);
        // A connected peer that owns no slot still gets the packet, as in a plain broadcast; only
        // an owned slot can have it held.
        const bool own =
            valid_player_id(id) && player_connected(s.game.players[id]) && s.game.players[id].peer == peer;
        if (own && map_transfer_hold(s, id, packet)) continue;
        enet_peer_send(peer, 0, packet);
    }
    release_if_unused(packet);
}

void send_to_all_connected(Server& s, ENetPacket* packet) {
    if (packet == nullptr) return;
    // Must come before the plain broadcast, which would reach loading clients ahead of their last
    // map chunk.
    if (map_transfer_any_holding(s)) {
        broadcast_around_holds(s, packet);
        return;
    }
    if (capturing(s)) {
        // Reported once for everybody, not once per slot.
        capture_send(s, kAllConnected, packet);
        release_if_unused(packet);  // map chunks are shared and stay
        return;
    }
    if (s.net.host != nullptr) {
        enet_host_broadcast(s.net.host, 0, packet);  // destroys it when no peer is connected
        return;
    }
    release_if_unused(packet);
}

void send_to_playing(Server& s, ENetPacket* packet) {
    // No slot has id -1, so nobody is left out.
    send_to_playing_except(s, packet, -1);
}

void send_to_playing_except(Server& s, ENetPacket* packet, int sender) {
    if (packet == nullptr) return;
    for (int i = 0; i < kMaxPlayers; ++i) {
        if (player_joined(s.game.players[i]) && i != sender) deliver(s, i, packet);
    }
    release_if_unused(packet);
}

void send_to_team(Server& s, ENetPacket* packet, int sender) {
    if (packet == nullptr) return;
    if (valid_player_id(sender)) {
        const int team = s.game.players[sender].team;
        for (int i = 0; i < kMaxPlayers; ++i) {
            const Player& p = s.game.players[i];
            // The sender passes this test too and gets its own line back if it has joined.
            if (player_joined(p) && p.team == team) deliver(s, i, packet);
        }
    }
    release_if_unused(packet);
}

void send_to_nearby(Server& s, int sender, ENetPacket* packet) {
    if (packet == nullptr) return;
    if (valid_player_id(sender)) {
        const Vec3 e = s.game.players[sender].eye;
        for (int i = 0; i < kMaxPlayers; ++i) {
            const Player& p = s.game.players[i];
            if (!player_joined(p) || i == sender) continue;
            // A square, edges included, with height ignored: from x 100, a player at x 132 is
            // reached and one at 132.5 is not.
            if (std::fabs(p.eye.x - e.x) <= 32.0f && std::fabs(p.eye.y - e.y) <= 32.0f) deliver(s, i, packet);
        }
    }
    release_if_unused(packet);
}

void send_bytes_to_player(Server& s, int player, const void* data, size_t length, uint32_t flags) {
    send_to_player(s, player, make_packet(data, length, flags));
}

void send_bytes_to_all(Server& s, const void* data, size_t length, uint32_t flags) {
    send_to_all_connected(s, make_packet(data, length, flags));
}

void peer_reset(Server& s, ENetPeer* peer) {
    if (peer == nullptr) return;
    // Cut before the reset, so that player_of_peer answers -1 for this peer from here on, under
    // capture as well.
    peer->data = nullptr;
    if (capturing(s)) {
        NetCapture& c = *s.net.capture;
        if (c.on_peer != nullptr) c.on_peer(c.context, peer, kPeerReset, 0);
        return;
    }
    enet_peer_reset(peer);
}

void peer_disconnect(Server& s, ENetPeer* peer, uint32_t code) {
    if (peer == nullptr) return;
    // ENet reports the disconnect later, once the peer has answered or timed out; with the link to
    // the slot gone, that event removes no player.
    peer->data = nullptr;
    if (capturing(s)) {
        NetCapture& c = *s.net.capture;
        if (c.on_peer != nullptr) c.on_peer(c.context, peer, kPeerDisconnect, code);
        return;
    }
    enet_peer_disconnect(peer, code);
}

void host_flush(Server& s) {
    if (capturing(s)) {
        NetCapture& c = *s.net.capture;
        if (c.on_flush != nullptr) c.on_flush(c.context);
        return;
    }
    // Sends what is queued now instead of at the next service call.
    if (s.net.host != nullptr) enet_host_flush(s.net.host);
}

void net_text_int(Server& s, int text_id, int arg) {
    // Unlike the sends, a capture does not replace the console: the text is reported and then
    // shown as well.
    if (capturing(s) && s.net.capture->on_text != nullptr) {
        s.net.capture->on_text(s.net.capture->context, text_id, arg, nullptr);
    }
    show_text(s, text_id, arg);
}

void net_text_str(Server& s, int text_id, const char* arg) {
    if (capturing(s) && s.net.capture->on_text != nullptr) {
        // The number is reported as 0 here, since this text has only a string.
        s.net.capture->on_text(s.net.capture->context, text_id, 0, arg);
    }
    show_text(s, text_id, arg);
}

void net_text_int_str(Server& s, int text_id, int arg, const char* str) {
    if (capturing(s) && s.net.capture->on_text != nullptr) {
        s.net.capture->on_text(s.net.capture->context, text_id, arg, str);
    }
    show_text(s, text_id, arg, str);
}

void deliver_statement(Server& s, const Statement& st) {
    if (st.audience == Audience::kRemoval) {
        // A removal carries its reason as its single byte and makes no packet; any other length is
        // ignored.
        if (st.length == 1) remove_player(s, st.player, st.bytes[0]);  // it checks the slot
        return;
    }
    ENetPacket* packet = make_packet(st.bytes, st.length, st.delivery);
    // Each branch gives the packet away, so it must not be touched after the call.
    switch (st.audience) {
        case Audience::kPlayer:
            send_to_player(s, st.player, packet);
            return;
        case Audience::kAllConnected:
            send_to_all_connected(s, packet);
            return;
        case Audience::kPlaying:
            send_to_playing(s, packet);
            return;
        case Audience::kPlayingExcept:
            send_to_playing_except(s, packet, st.player);
            return;
        case Audience::kTeamOf:
            send_to_team(s, packet, st.player);
            return;
        case Audience::kNearby:
            send_to_nearby(s, st.player, packet);
            return;
        case Audience::kRemoval:
            break;
    }
    send_to_player(s, -1, packet);  // an audience we do not know: freed, nobody gets it
}
