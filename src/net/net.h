#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetPacket ENetPacket;

struct Server;

// The map transfer's cache, worker and held messages (map_transfer.cpp).
struct MapTransferState;
struct MapTransferStateDelete {
    void operator()(MapTransferState* t) const;
};

// Receiver value of a capture record for a send to every connected peer.
constexpr int kAllConnected = -1;

// Test seam: when Net::capture is set, nothing reaches ENet. Sends, peer
// resets/refusals, flushes and operator texts are reported here instead.
struct NetCapture {
    void* context = nullptr;
    // receiver: a player id, or kAllConnected.
    void (*on_send)(void* context, int receiver, const uint8_t* data, size_t length, uint32_t flags) = nullptr;
    // action: kPeerReset or kPeerDisconnect (with the disconnect data).
    void (*on_peer)(void* context, ENetPeer* peer, int action, uint32_t data) = nullptr;
    void (*on_flush)(void* context) = nullptr;
    // A numbered console text with its argument (int, or string when not null).
    void (*on_text)(void* context, int text_id, int int_arg, const char* str_arg) = nullptr;
};

constexpr int kPeerReset = 1;
constexpr int kPeerDisconnect = 2;

// ENet's packet throttle for each player's peer (the parameters of
// enet_peer_throttle_configure). The same throttle thins unreliable packets
// and sizes the reliable window; deceleration 0 holds it at the top.
struct PeerThrottle {
    uint32_t interval_ms = 5000;
    uint32_t acceleration = 2;
    uint32_t deceleration = 0;
};

// State kept with the game host.
struct Net {
    ENetHost* host = nullptr;
    uint32_t client_checksum = 0;   // CRC-32 of "client.exe"
    uint32_t max_players = 32;      // the host's peer limit
    int32_t player_count = 0;
    int32_t count_changed = 0;
    uint32_t last_kicked_address = 0;  // IPv4, network byte order; 0 = none
    const char* ban_list = "banlist.txt";
    const char* admin_list = "adminlist.txt";
    // Allocator of the map transfer's work buffers; null is malloc. Whatever it
    // returns is released with free() (tests make it fail).
    void* (*map_buffer_alloc)(size_t size) = nullptr;
    NetCapture* capture = nullptr;
    PeerThrottle throttle;  // for every connection; tools measure others
    std::unique_ptr<MapTransferState, MapTransferStateDelete> map_transfer;
};

// Drains every pending event of the game host.
void service_game_host(Server& s);

// Map transfer and game state: to one player, or to every connected client
// when player is -1.
void send_map(Server& s, int player);
void send_game_state(Server& s, int player);

// Reasons: 0 left, 1 kicked, 2 banned.
void remove_player(Server& s, int id, int reason);
