#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetPacket ENetPacket;

struct Server;

// Refusal codes sent as the data of an ENet disconnect.
constexpr uint32_t kRefusedWrongClient = 97;
constexpr uint32_t kRefusedBanned = 98;

// What one peer may make the host hold: the longest message a client sends
// is a 113-byte chat line and the longest the server sends a 1024-byte map
// chunk; the rest is margin. A larger message is refused by ENet.
constexpr size_t kMaxMessageBytes = 4096;
constexpr size_t kMaxWaitingBytesPerPeer = 64 * 1024;

// Puts those limits on a newly created game host.
void limit_game_host(ENetHost* host);

// Handler of one client message id: the sender's player id and the packet.
using MessageHandler = void (*)(Server& s, int player, const uint8_t* data, size_t length);

// The three event handlers of the game host.
void on_client_connect(Server& s, ENetPeer* peer, uint32_t connect_data);
void on_client_disconnect(Server& s, ENetPeer* peer);
// Destroys the packet in every case.
void dispatch_message(Server& s, ENetPeer* peer, ENetPacket* packet);

// Player id that the peer's user data points to; -1 for a peer without a slot.
int player_of_peer(const ENetPeer* peer);

// The handler registered for a message id (null: the id is ignored).
MessageHandler message_handler(uint8_t id);

// The state a sender is in when its message arrives; a connected slot is in
// exactly one of them.
enum SenderState : uint8_t {
    kSenderLoading = 1,   // not joined, and the server is still making or queueing its map
    kSenderUnjoined = 2,  // not joined, its map on its way
    kSenderDead = 4,      // joined, dead
    kSenderAlive = 8,     // joined, alive
};
// The slot's state (0 for a free slot or an id outside the slots).
uint8_t sender_state(const Server& s, int player);
// A message of a slot's connection: dropped unless it is long enough to
// carry an id, the id has a handler and the sender's state is one that the
// id accepts; then its handler runs.
void handle_message(Server& s, int player, const uint8_t* data, size_t length);
