/*
 * Passes the game's messages to the deliverer in the order they are said, copying only those that
 * have to wait. A statement said from inside the deliverer is queued and goes out once the outer
 * delivery returns. The draining flag marks that nested case and keeps the deliverer from being
 * entered twice.
 */
#include "game/outbox.h"

#include <cstring>

#include "core/server.h"

void say(Server& s, Audience audience, int player, const void* data, size_t length, uint32_t delivery) {
    Outbox& o = s.outbox;
    // Nothing waiting and someone to take it: it goes straight on, the copy
    // would change nothing of the order.
    if (o.deliver != nullptr && !o.draining && o.count == 0) {
        Statement st;
        st.audience = audience;
        st.player = player;
        st.delivery = delivery;
        st.length = static_cast<uint32_t>(length);
        // Points at the caller's data, which need only last for this call.
        st.bytes = static_cast<const uint8_t*>(data);
        o.draining = true;
        o.deliver(s, st);
        o.draining = false;
        if (o.count > 0) outbox_drain(s);  // what the deliverer said meanwhile
        return;
    }
    // Comparing with the room left, rather than adding length to used, cannot overflow.
    const bool fits = o.count < Outbox::kEntries && length <= Outbox::kBytes - o.used;
    if (!fits && o.deliver != nullptr && !o.draining) outbox_drain(s);
    // Tested again because the drain may have made room; a message larger than the whole buffer
    // still ends here.
    if (o.count >= Outbox::kEntries || length > Outbox::kBytes - o.used) {
        o.dropped += 1;
        return;
    }
    Outbox::Entry& e = o.entries[o.count];
    e.audience = audience;
    e.player = player;
    e.delivery = delivery;
    e.offset = o.used;
    e.length = static_cast<uint32_t>(length);
    if (length > 0) std::memcpy(o.bytes + o.used, data, length);
    o.used += static_cast<uint32_t>(length);
    o.count += 1;
    if (o.deliver != nullptr && !o.draining) outbox_drain(s);
}

void say_removal(Server& s, int player, uint8_t reason) {
    say(s, Audience::kRemoval, player, &reason, 1, kDeliveryReliable);
}

void outbox_drain(Server& s) {
    Outbox& o = s.outbox;
    if (o.deliver == nullptr || o.draining) return;
    o.draining = true;
    // A deliverer that says something more adds to the end: it goes too.
    for (uint32_t i = 0; i < o.count; ++i) o.deliver(s, outbox_at(o, i));
    outbox_clear(o);
    o.draining = false;
}

Statement outbox_at(const Outbox& o, uint32_t index) {
    const Outbox::Entry& e = o.entries[index];
    Statement st;
    st.audience = e.audience;
    st.player = e.player;
    st.delivery = e.delivery;
    st.length = e.length;
    // Points into the outbox's own storage, so it holds only until the outbox is cleared and
    // filled again.
    st.bytes = o.bytes + e.offset;
    return st;
}

void outbox_clear(Outbox& o) {
    // The dropped count is left standing.
    o.count = 0;
    o.used = 0;
}
