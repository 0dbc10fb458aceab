/*
 * Recorder hooks itself into a server's net.capture and turns every callback into an Event on one
 * list, so sends, peer actions, flushes and texts keep their relative order. A test builds a
 * server with make_server, fills slots with occupy, runs the code under test, then filters the
 * list and decodes the bytes. The server holds a plain pointer into the recorder and the
 * recorder's destructor writes to the server, so the recorder must be destroyed first.
 */
#pragma once
// Test helpers for code that sends: a recorder on the network capture seam,
// stand-in peers and small readers of what was sent.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/server.h"
#include "protocol/messages.h"
#include "net/net.h"

namespace nettest {

// One struct serves all kinds: a callback fills the fields of its own kind and the rest keep their
// defaults.
struct Event {
    enum Kind { Send, Reset, Refuse, Flush, Text } kind = Send;
    int receiver = 0;  // player id or kAllConnected
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    ENetPeer* peer = nullptr;
    uint32_t data = 0;
    int text_id = 0;
    int int_arg = 0;
    std::string str_arg;
    bool has_str = false;

    // An event without bytes, such as a Flush, gives 0xff instead of reading past an empty vector.
    uint8_t id() const { return bytes.empty() ? 0xff : bytes[0]; }
};

class Recorder {
public:
    // The lambdas capture nothing and find their recorder through the context pointer.
    explicit Recorder(Server& s) : server_(s) {
        capture_.context = this;
        capture_.on_send = [](void* c, int receiver, const uint8_t* data, size_t length, uint32_t flags) {
            Event e;
            e.kind = Event::Send;
            e.receiver = receiver;
            // Copied, so the event stays readable whatever becomes of the sender's buffer.
            e.bytes.assign(data, data + length);
            e.flags = flags;
            static_cast<Recorder*>(c)->events.push_back(std::move(e));
        };
        capture_.on_peer = [](void* c, ENetPeer* peer, int action, uint32_t data) {
            Event e;
            // Any action other than kPeerReset is recorded as Refuse.
            e.kind = action == kPeerReset ? Event::Reset : Event::Refuse;
            e.peer = peer;
            e.data = data;
            static_cast<Recorder*>(c)->events.push_back(std::move(e));
        };
        capture_.on_flush = [](void* c) {
            Event e;
            e.kind = Event::Flush;
            static_cast<Recorder*>(c)->events.push_back(std::move(e));
        };
        capture_.on_text = [](void* c, int id, int int_arg, const char* str) {
            Event e;
            e.kind = Event::Text;
            e.text_id = id;
            e.int_arg = int_arg;
            // Tells a null string from an empty one; both leave str_arg empty.
            e.has_str = str != nullptr;
            if (str != nullptr) e.str_arg = str;
            static_cast<Recorder*>(c)->events.push_back(std::move(e));
        };
        s.net.capture = &capture_;
    }
    // Sets the hook to null rather than to an earlier one, so a server takes one recorder at a
    // time.
    ~Recorder() { server_.net.capture = nullptr; }
    // A copy's context would still point at the original, and its destructor would unhook it.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Event> events;

    std::vector<Event> of_kind(Event::Kind k) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == k) out.push_back(e);
        return out;
    }
    std::vector<Event> sends() const { return of_kind(Event::Send); }
    std::vector<Event> texts() const { return of_kind(Event::Text); }
    // Message ids of the sends, in order.
    std::vector<int> sent_ids() const {
        std::vector<int> out;
        for (const Event& e : events)
            if (e.kind == Event::Send) out.push_back(e.id());
        return out;
    }
    std::vector<int> text_ids() const {
        std::vector<int> out;
        for (const Event& e : events)
            if (e.kind == Event::Text) out.push_back(e.text_id);
        return out;
    }
    void clear() { events.clear(); }

private:
    Server& server_;
    NetCapture capture_;
};

// IPv4 address in network byte order, as ENet holds it.
inline uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // Copying bytes keeps the first octet first in memory on any machine.
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// A peer record that never touches a socket (tests run with the capture set).
inline std::unique_ptr<ENetPeer> fake_peer(uint32_t address) {
    auto p = std::make_unique<ENetPeer>();
    std::memset(p.get(), 0, sizeof(ENetPeer));
    p->address.host = address;
    return p;
}

// A host on a free loopback port, range-coded as the protocol has it; null
// when ENet could not open one.
inline ENetHost* loopback_host(size_t peers) {
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    // Port 0 lets the system pick; the chosen port is then read from host->address.port.
    a.port = 0;
    ENetHost* host = enet_host_create(&a, peers, 1, 0, 0);
    if (host != nullptr) enet_host_compress_with_range_coder(host);
    return host;
}

inline std::unique_ptr<Server> make_server() {
    auto s = std::make_unique<Server>();
    s->net.ban_list = "/nonexistent/banlist.txt";
    s->net.admin_list = "/nonexistent/adminlist.txt";
    return s;
}

// Puts a slot in use, optionally joined.
inline Player& occupy(Server& s, int id, int team, ENetPeer* peer = nullptr, const char* name = "p") {
    Player& p = s.game.players[id];
    // Wipes what an earlier occupant left in the slot.
    p = Player{};
    p.in_use = 1;
    p.team = team;
    p.id = id;
    p.peer = peer;
    // A negative team means connected but not joined, hence not alive.
    p.alive = team >= 0 ? 1 : 0;
    std::memcpy(p.name, name, std::min<size_t>(std::strlen(name), 15));
    // Marks this slot as the peer's owner. The pointer leads into the server's player array, so it
    // dies with the server.
    if (peer != nullptr) peer->data = &p.id;
    // Counts calls, not slots: occupy a slot once.
    s.net.player_count += 1;
    return p;
}

template <class M>
M read_as(const Event& e) {
    M m;
    // A failed read marks the test failed but does not stop it.
    EXPECT_TRUE(read_message(e.bytes.data(), e.bytes.size(), m));
    return m;
}

// Uses the machine's own byte order; the caller must make sure four bytes follow offset.
inline float f32_at(const std::vector<uint8_t>& b, size_t offset) {
    float f;
    std::memcpy(&f, b.data() + offset, 4);
    return f;
}

// Lowest byte first on any machine: 78 56 34 12 gives 0x12345678.
inline uint32_t u32_at(const std::vector<uint8_t>& b, size_t offset) {
    return static_cast<uint32_t>(b[offset]) | static_cast<uint32_t>(b[offset + 1]) << 8 |
           static_cast<uint32_t>(b[offset + 2]) << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}

}  // namespace nettest
