#include "net/hold.h"

#include <enet/enet.h>

#include "net/messages.h"

namespace {

void drop_ref(ENetPacket* p) {
    if (p != nullptr && --p->referenceCount == 0) enet_packet_destroy(p);
}

bool empty(const HoldItem& it) { return it.packet == nullptr && it.stream < 0; }

HoldItem& at(Hold& h, uint64_t position) { return h.items[position % kHoldSlots]; }

// The held packet that `subject` names, or null: it may have gone out or
// been dropped since.
HoldItem* held_of(Hold& h, int subject) {
    if (subject < 0 || subject >= kHoldSubjects) return nullptr;
    const uint64_t p = h.latest[subject];
    if (p == 0 || p - 1 < h.first || p - 1 >= h.end) return nullptr;
    HoldItem& it = at(h, p - 1);
    return it.packet != nullptr && it.subject == subject ? &it : nullptr;
}

// Closes up the dropped places, front to back, so the order stays.
void compact(Hold& h) {
    for (uint64_t& p : h.latest) p = 0;
    uint64_t to = h.first;
    for (uint64_t from = h.first; from < h.end; ++from) {
        HoldItem& it = at(h, from);
        if (empty(it)) continue;
        if (to != from) {
            at(h, to) = it;
            it = HoldItem{};
        }
        if (at(h, to).subject >= 0) h.latest[at(h, to).subject] = to + 1;
        ++to;
    }
    h.end = to;
}

}  // namespace

int hold_subject(const uint8_t* data, size_t length, uint32_t flags) {
    if (data == nullptr || length == 0) return kHoldNoSubject;
    // Unsequenced ones may be lost on the way anyway: a client never relies
    // on seeing each of them.
    const bool unsequenced = (flags & kDeliveryUnsequenced) != 0;
    switch (data[0]) {
        case kMsgWorldUpdate:
            return unsequenced && length == WorldUpdateMsg::kSize ? kHoldWorldUpdate : kHoldNoSubject;
        case kMsgPlayerPosition:
            return unsequenced && length == PlayerPositionMsg::kSize ? kHoldCorrection : kHoldNoSubject;
        case kMsgInputState:
            // Every relay carries all of the player's keys, so the newest
            // says all the older ones did; replayed at once after the map,
            // the older ones would only flicker the keys.
            if (length == InputStateMsg::kSize && data[InputStateMsg::kPlayerId] < kMaxPlayers)
                return kHoldKeysOfPlayer + data[InputStateMsg::kPlayerId];
            return kHoldNoSubject;
        default:
            return kHoldNoSubject;
    }
}

bool hold_push(Hold& h, const HoldItem& item) {
    const int subject =
        item.packet != nullptr && item.subject >= 0 && item.subject < kHoldSubjects ? item.subject : kHoldNoSubject;
    HoldItem* older = held_of(h, subject);
    if (h.kept - (older != nullptr ? 1 : 0) >= kHoldLimit) return false;
    if (older != nullptr) {
        drop_ref(older->packet);
        *older = HoldItem{};
        h.kept -= 1;
    }
    if (h.end - h.first == static_cast<uint64_t>(kHoldSlots)) compact(h);
    HoldItem& it = at(h, h.end);
    it = item;
    it.subject = static_cast<int16_t>(subject);
    h.end += 1;
    h.kept += 1;
    if (subject >= 0) h.latest[subject] = h.end;
    return true;
}

HoldItem* hold_front(Hold& h) {
    while (h.first < h.end && empty(at(h, h.first))) h.first += 1;
    return h.first < h.end ? &at(h, h.first) : nullptr;
}

void hold_pop(Hold& h) {
    HoldItem* it = hold_front(h);
    if (it == nullptr) return;
    *it = HoldItem{};
    h.first += 1;
    h.kept -= 1;
}

void hold_reset(Hold& h) {
    for (uint64_t p = h.first; p < h.end; ++p) at(h, p) = HoldItem{};
    for (uint64_t& p : h.latest) p = 0;
    h.first = 0;
    h.end = 0;
    h.kept = 0;
    h.releasing = false;
    h.overflowed = false;
}
