// Whatever the master link receives: connects, disconnects and packets of
// any bytes from the master server, between frames in which players come and
// go and the calendar moves, so that count reports fall due.
//
// The link's capture seam hands it the events and takes what it would send;
// no socket is touched and every run is the same. Frames are the real ones
// (the master link, the count report and the rest of an empty server's
// frame).
//
// Input: byte 0: bit 0 the link starts connected, bit 1 there is no master
// peer (an open that failed early), bits 2..7 the player limit registered;
// then the server name up to a zero byte (the first 40 bytes count); then
// steps, one
// opcode byte each:
//   0 connect event    1 disconnect event
//   2 packet: a length byte and that many bytes (fewer at the end)
//   3 a player joins   4 a player leaves
//   5 the calendar moves on (next byte, up to 63 seconds)
//   6.. a frame
// Events queue up and are handed over by the next frame's master_pump.
#include <enet/enet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/main_loop.h"
#include "core/server.h"
#include "master/master.h"

namespace {

constexpr int64_t kStartSecond = 1700000000;
constexpr size_t kMaxQueued = 64;
constexpr size_t kMaxServerName = 31;

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "master_receive invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

struct Fixture {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    MasterCapture capture;
    NetCapture net_capture;
    ENetHost* host = nullptr;
    int64_t now = kStartSecond;

    // Events waiting for the next master_pump.
    ENetEvent queue[kMaxQueued];
    size_t queued = 0, handed = 0;
    int expect_connected = 0;

    // What the link sent in the current step.
    bool in_frame = false;
    bool registering = false;
    int reports = 0;
    int registrations = 0;
    size_t registration_name = 0;
    uint32_t registration_limit = 0;

    Fixture() {
        if (enet_initialize() != 0) fail("enet_initialize");
        // A real client host that is never serviced: the link only needs one to exist.
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        if (host == nullptr) fail("enet_host_create");
        capture.context = this;
        capture.next_event = [](void* c, ENetEvent* e) { return static_cast<Fixture*>(c)->next_event(e); };
        capture.on_send = [](void* c, const uint8_t* d, size_t n, uint32_t f) { static_cast<Fixture*>(c)->on_send(d, n, f); };
        s->master.capture = &capture;
        s->net.capture = &net_capture;  // the game side stays off ENet too
        s->clock.source.ctx = this;
        s->clock.source.calendar = [](void* c) { return static_cast<Fixture*>(c)->now; };
    }

    int next_event(ENetEvent* e) {
        if (!in_frame) fail("link serviced outside a frame");
        if (handed == queued) return 0;
        *e = queue[handed++];
        if (e->type == ENET_EVENT_TYPE_CONNECT) expect_connected = 1;
        if (e->type == ENET_EVENT_TYPE_DISCONNECT) expect_connected = 0;
        return 1;
    }

    void on_send(const uint8_t* data, size_t length, uint32_t flags) {
        Server& sv = *s;
        if (sv.master.peer == nullptr) fail("sent without a master peer");
        if (registering) {
            // Player limit, the name's characters, a zero byte.
            if (flags != ENET_PACKET_FLAG_RELIABLE) fail("registration flags", flags);
            if (length != registration_name + 2 || length > kMaxServerName + 2) fail("registration length", static_cast<long>(length));
            if (data[0] != static_cast<uint8_t>(registration_limit) || data[length - 1] != 0)
                fail("registration bytes", data[0], data[length - 1]);
            if (std::memchr(data + 1, 0, length - 2) != nullptr) fail("zero inside the registered name");
            ++registrations;
            return;
        }
        if (!in_frame) fail("count report outside a frame");
        // The count report: one byte, the live count itself.
        if (length != 1) fail("master message of unknown length", static_cast<long>(length));
        if (flags != (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE)) fail("count report flags", flags);
        if (data != reinterpret_cast<const uint8_t*>(&sv.net.player_count)) fail("count report does not point at the count");
        if (data[0] != static_cast<uint8_t>(sv.net.player_count)) fail("count report value", data[0]);
        ++reports;
    }

    void reset() {
        Server& sv = *s;
        sv.master.host = host;
        sv.master.peer = &host->peers[0];
        sv.master.connected = 0;
        sv.net.player_count = 0;
        sv.net.count_changed = 0;
        sv.next_count_report = 0;
        sv.last_second = 0;
        now = kStartSecond;
        // Packets nobody took are ours to free.
        for (size_t i = handed; i < queued; ++i)
            if (queue[i].type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(queue[i].packet);
        queued = handed = 0;
        expect_connected = 0;
        registrations = reports = 0;
    }

    void push(const ENetEvent& e) {
        if (queued == kMaxQueued) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
            return;
        }
        queue[queued++] = e;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void check_link(Fixture& f, ENetPeer* peer) {
    const Master& m = f.s->master;
    if (m.host != f.host) fail("master host changed");
    if (m.peer != peer) fail("master peer changed");
    if (m.connected != 0 && m.connected != 1) fail("connected flag", m.connected);
    if (m.connected != f.expect_connected) fail("connected flag does not follow the events", m.connected, f.expect_connected);
}

void frame(Fixture& f, ENetPeer* peer) {
    Server& s = *f.s;
    const int64_t t = f.now;
    const int64_t next_before = s.next_count_report;
    const int changed_before = s.net.count_changed;
    f.reports = 0;
    f.in_frame = true;
    run_frame(s);
    f.in_frame = false;
    if (f.handed != f.queued) fail("events left for a later frame", static_cast<long>(f.queued - f.handed));
    f.queued = f.handed = 0;

    // A change is reported at once unless one went out in the last ten seconds.
    const bool due = changed_before != 0 && t > next_before;
    if (f.reports != (due && peer != nullptr ? 1 : 0)) fail("count reports in a frame", f.reports, due);
    if (due && (s.next_count_report != t + 10 || s.net.count_changed != 0)) fail("report schedule", static_cast<long>(s.next_count_report - t));
    if (!due && (s.next_count_report != next_before || s.net.count_changed != changed_before)) fail("report schedule moved without a report");
    if (s.next_count_report > t + 10) fail("next report too far", static_cast<long>(s.next_count_report - t));
    check_link(f, peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    f.reset();
    Server& s = *f.s;
    if (size == 0) return 0;
    size_t at = 0;
    const uint8_t head = data[at++];
    s.master.connected = head & 1;
    f.expect_connected = head & 1;
    if (head & 2) s.master.peer = nullptr;
    ENetPeer* const peer = s.master.peer;

    // The registration start-up sends right after the connection is made.
    char name[41] = {};
    size_t n = 0;
    for (; at < size && data[at] != 0; ++at)
        if (n < 40) name[n++] = static_cast<char>(data[at]);
    if (at < size) ++at;  // the zero byte ending the name
    f.registration_limit = head >> 2;
    f.registration_name = strnlen(name, kMaxServerName);
    f.registering = true;
    const int r = master_send_registration(s, f.registration_limit, name);
    f.registering = false;
    if (r != (peer != nullptr ? 0 : -1)) fail("registration result", r);
    if (f.registrations != (peer != nullptr ? 1 : 0)) fail("registrations sent", f.registrations);

    for (int step = 0; step < 256 && at < size; ++step) {
        const uint8_t op = data[at++];
        ENetEvent e;
        std::memset(&e, 0, sizeof e);
        e.peer = peer != nullptr ? peer : &f.host->peers[0];
        switch (op) {
        case 0:
            e.type = ENET_EVENT_TYPE_CONNECT;
            e.data = 28;
            f.push(e);
            break;
        case 1:
            e.type = ENET_EVENT_TYPE_DISCONNECT;
            f.push(e);
            break;
        case 2: {
            size_t length = at < size ? data[at++] : 0;
            if (length > size - at) length = size - at;
            e.type = ENET_EVENT_TYPE_RECEIVE;
            e.packet = enet_packet_create(data + at, length, ENET_PACKET_FLAG_RELIABLE);
            at += length;
            if (e.packet == nullptr) fail("enet_packet_create");
            f.push(e);
            break;
        }
        case 3:
            if (s.net.player_count < kMaxPlayers) {
                s.net.player_count += 1;
                s.net.count_changed = 1;
            }
            break;
        case 4:
            if (s.net.player_count > 0) {
                s.net.player_count -= 1;
                s.net.count_changed = 1;
            }
            break;
        case 5:
            if (at < size) f.now += data[at++] & 63;
            break;
        default:
            frame(f, peer);
            break;
        }
    }
    // Whatever is still queued arrives in one last frame.
    frame(f, peer);
    return 0;
}
