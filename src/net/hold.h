#pragma once

// What a client still loading its map is owed, in order: packets sent to it
// since its admission and the streams of its maps. A packet that carries the
// whole of some state replaces the held packet carrying that state before it
// (the newest WorldUpdate, the newest position correction, the newest key
// state of each player): the older one is dropped where it lies, the newer
// one keeps its own place, and only what is still owed counts against the
// limit. Everything else is kept, in order, byte for byte.

#include <cstddef>
#include <cstdint>

#include "core/types.h"

typedef struct _ENetPacket ENetPacket;

constexpr int kHoldLimit = 1024;  // items a loading client may be owed
// Room for items and for the dropped places among them until the next
// compaction; twice the limit, so a compaction frees at least half of it.
constexpr int kHoldSlots = 2 * kHoldLimit;

// What a held packet is the whole state of; kHoldNoSubject for a packet that
// nothing replaces.
constexpr int kHoldNoSubject = -1;
constexpr int kHoldWorldUpdate = 0;       // everybody's position and look
constexpr int kHoldCorrection = 1;        // the receiver's own position
constexpr int kHoldKeysOfPlayer = 2;      // + player id: that player's keys
constexpr int kHoldSubjects = kHoldKeysOfPlayer + kMaxPlayers;

// The subject of a packet to a loading client, from its bytes and delivery.
int hold_subject(const uint8_t* data, size_t length, uint32_t flags);

// A packet (with a reference of the hold's own), or, with no packet, the
// stream in `stream`. An empty item (no packet, no stream) is a dropped place.
struct HoldItem {
    ENetPacket* packet = nullptr;
    int32_t next_chunk = -1;  // of a stream being fed: -1 before its MapStart
    int16_t stream = -1;
    int16_t subject = kHoldNoSubject;
};
static_assert(sizeof(HoldItem) == 16);

struct Hold {
    HoldItem items[kHoldSlots];
    uint64_t first = 0;  // position of the front item (positions only grow)
    uint64_t end = 0;    // one past the last item
    int kept = 0;        // items still owed: the ones that count
    uint64_t latest[kHoldSubjects] = {};  // position + 1 of each subject's held packet, 0: none
    bool releasing = false;
    bool overflowed = false;
};

// Adds an item behind the others. A packet of a subject already held drops
// the older packet (its reference is given back). False when the client
// would then be owed more than kHoldLimit items: nothing is added.
bool hold_push(Hold& h, const HoldItem& item);

// The front item still owed (dropped places in front are passed over), or
// null when nothing is owed. hold_pop takes it off; the caller has dealt
// with its packet or stream.
HoldItem* hold_front(Hold& h);
void hold_pop(Hold& h);

// Empties the hold without giving anything back (the caller has).
void hold_reset(Hold& h);
