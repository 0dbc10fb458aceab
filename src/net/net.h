#pragma once

#include <cstdint>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetPacket ENetPacket;

struct Server;

// State kept with the game host.
struct Net {
    ENetHost* host = nullptr;
    uint32_t client_checksum = 0;   // CRC-32 of "client.exe"
    uint32_t max_players = 32;      // the host's peer limit
    int32_t player_count = 0;
    int32_t count_changed = 0;
    uint32_t last_kicked_address = 0;  // IPv4, network byte order; 0 = none
};

// Drains every pending event of the game host.
void service_game_host(Server& s);

// Map transfer and game state: to one player, or to every connected client
// when player is -1.
void send_map(Server& s, int player);
void send_game_state(Server& s, int player);

// Reasons: 0 left, 1 kicked, 2 banned.
void remove_player(Server& s, int id, int reason);
