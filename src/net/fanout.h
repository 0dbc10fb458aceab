#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/messages.h"

typedef struct _ENetPacket ENetPacket;
typedef struct _ENetPeer ENetPeer;

struct Server;

// Delivery kinds of the protocol.
constexpr uint32_t kReliable = kDeliveryReliable;        // ENET_PACKET_FLAG_RELIABLE
constexpr uint32_t kUnsequenced = kDeliveryUnsequenced;  // ENET_PACKET_FLAG_UNSEQUENCED

// A packet of exactly `length` bytes copied from `data`.
ENetPacket* make_packet(const void* data, size_t length, uint32_t flags);

// The fan-out operations. Each takes ownership of the packet: it is either
// handed to ENet or destroyed when no peer took it. Slots in increasing id.
void send_to_player(Server& s, int player, ENetPacket* packet);
void send_to_all_connected(Server& s, ENetPacket* packet);
void send_to_playing(Server& s, ENetPacket* packet);
void send_to_playing_except(Server& s, ENetPacket* packet, int sender);
void send_to_team(Server& s, ENetPacket* packet, int sender);
void send_to_nearby(Server& s, int sender, ENetPacket* packet);

// Shorthands: build the packet from bytes and send it.
void send_bytes_to_player(Server& s, int player, const void* data, size_t length, uint32_t flags);
void send_bytes_to_all(Server& s, const void* data, size_t length, uint32_t flags);

// Build a message record and send it with its own delivery kind.
template <class M>
void send_message_to_player(Server& s, int player, const M& m) {
    const Wire<M> w = wire(m);
    send_bytes_to_player(s, player, w.bytes, w.length, M::kDelivery);
}
template <class M>
void send_message_to_all(Server& s, const M& m) {
    const Wire<M> w = wire(m);
    send_bytes_to_all(s, w.bytes, w.length, M::kDelivery);
}

// Peer operations, routed through the test seam when one is set.
void peer_reset(Server& s, ENetPeer* peer);
void peer_disconnect(Server& s, ENetPeer* peer, uint32_t code);
void host_flush(Server& s);

// Numbered console texts shown by the network code (also reported to the seam).
void net_text_int(Server& s, int text_id, int arg);
void net_text_str(Server& s, int text_id, const char* arg);
void net_text_int_str(Server& s, int text_id, int arg, const char* str);
