#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/messages.h"

struct Server;

// Who a message of the game is for. The network layer turns an audience into
// peers, slots in increasing id, and applies the map transfer's holds.
enum class Audience : uint8_t {
    kPlayer,         // the slot `player`
    kAllConnected,   // every connected client, joined or not
    kPlaying,        // every joined player
    kPlayingExcept,  // every joined player but `player`
    kTeamOf,         // every joined player of `player`'s team
    kNearby,         // every joined player but `player` within 32 columns of him
    // Not a message: the slot `player` is to leave the game, after what was
    // said before. The one byte is the reason, as the network layer's
    // removal takes it (1 kicked, 2 banned).
    kRemoval,
};

// One message as the game said it.
struct Statement {
    Audience audience = Audience::kPlayer;
    int32_t player = -1;
    uint32_t delivery = 0;  // kDeliveryReliable or kDeliveryUnsequenced
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
};

// What the game says, in the order it says it, in fixed storage. The network
// layer's deliverer takes each statement the moment it is said, so the game's
// messages and the network's own interleave exactly as the calls do and the
// receivers are those of that moment. Without a deliverer (tests, tools)
// statements wait here until read and cleared; what does not fit is counted.
struct Outbox {
    static constexpr uint32_t kEntries = 64;
    static constexpr uint32_t kBytes = 8192;  // the largest game message is 772
    struct Entry {
        Audience audience;
        int32_t player;
        uint32_t delivery;
        uint32_t offset;
        uint32_t length;
    };
    Entry entries[kEntries] = {};
    uint8_t bytes[kBytes] = {};
    uint32_t count = 0;
    uint32_t used = 0;
    uint32_t dropped = 0;
    bool draining = false;
    void (*deliver)(Server& s, const Statement& st) = nullptr;
};

// Says `length` bytes to the audience (player: the slot the audience is
// about; ignored for kAllConnected and kPlaying).
void say(Server& s, Audience audience, int player, const void* data, size_t length, uint32_t delivery);

// The game's decision to remove a player, delivered in order with its messages.
void say_removal(Server& s, int player, uint8_t reason);

// Hands every waiting statement to the deliverer, in order.
void outbox_drain(Server& s);

// The statement at `index` of those waiting (index < count).
Statement outbox_at(const Outbox& o, uint32_t index);
void outbox_clear(Outbox& o);

// A message record, with its own delivery kind.
template <class M>
void say_message(Server& s, Audience audience, int player, const M& m) {
    const Wire<M> w = wire(m);
    say(s, audience, player, w.bytes, w.length, M::kDelivery);
}
template <class M>
void say_to_player(Server& s, int player, const M& m) {
    say_message(s, Audience::kPlayer, player, m);
}
template <class M>
void say_to_all(Server& s, const M& m) {
    say_message(s, Audience::kAllConnected, -1, m);
}
