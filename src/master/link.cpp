/*
 * Keeps an ENet link to the master server, over which it registers this server and reports the
 * player count. master_open comes first, since it creates the host and the peer the rest work
 * with. master_pump then has to be called regularly, because queued packets leave and link changes
 * show up when the host is serviced. A capture set in s.master takes the place of the network for
 * the sends and for the events of master_pump.
 */
#include <enet/enet.h>

#include <bit>
#include <cstring>

#include "core/server.h"
#include "core/texts.h"
#include "master/master.h"

namespace {

constexpr uint32_t kConnectWaitMs = 2500;
constexpr size_t kMaxServerName = 31;
constexpr int kTextMasterLinkEnded = 13;

// The count report points at the low byte of the live player count, so
// what leaves is the count when ENet transmits it.
const uint8_t* player_count_low_byte(const Server& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s.net.player_count);
    if constexpr (std::endian::native == std::endian::big) p += sizeof s.net.player_count - 1;
    return p;
}

// Takes over the packet whatever the outcome, so callers must not touch it afterwards. ENet owns
// it once enet_peer_send succeeds; on failure it is still ours and is destroyed here.
int send_on_peer(Server& s, ENetPacket* packet) {
    if (packet == nullptr) return -1;
    ENetPeer* peer = s.master.peer;
    if (peer != nullptr && s.master.capture != nullptr) {
        MasterCapture& c = *s.master.capture;
        if (c.on_send != nullptr) c.on_send(c.context, packet->data, packet->dataLength, packet->flags);
        enet_packet_destroy(packet);
        return 0;
    }
    if (peer == nullptr || enet_peer_send(peer, 0, packet) != 0) {
        enet_packet_destroy(packet);
        return -1;
    }
    return 0;
}

int next_event(Server& s, ENetEvent& event) {
    MasterCapture* c = s.master.capture;
    if (c != nullptr) return c->next_event != nullptr ? c->next_event(c->context, &event) : 0;
    // A timeout of 0 returns at once, so pumping does not hold up the frame.
    return enet_host_service(s.master.host, &event, 0);
}

}  // namespace

int master_open(Server& s, const char* host_name, uint16_t port, uint32_t connect_data) {
    Master& m = s.master;
    m.host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (m.host == nullptr) return -1;
    if (enet_host_compress_with_range_coder(m.host) != 0) return -1;
    ENetAddress address;
    if (enet_address_set_host(&address, host_name) != 0) return -1;
    address.port = port;
    m.peer = enet_host_connect(m.host, &address, 1, connect_data);
    if (m.peer == nullptr) return -1;
    ENetEvent event;
    // If the wait runs out, host and peer stay in place, so that master_pump can still notice a
    // late connection and master_close can release them.
    if (enet_host_service(m.host, &event, kConnectWaitMs) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
        m.connected = 1;
        return 0;
    }
    return -1;
}

int master_send_registration(Server& s, uint32_t max_players, const char* name) {
    // One byte for the player limit, up to 31 for the name and one for the terminator; the name
    // "abc" makes a message of 5 bytes.
    uint8_t bytes[1 + kMaxServerName + 1];
    size_t n = name != nullptr ? strnlen(name, kMaxServerName) : 0;
    bytes[0] = static_cast<uint8_t>(max_players);
    if (n > 0) std::memcpy(bytes + 1, name, n);
    bytes[1 + n] = 0;
    return send_on_peer(s, enet_packet_create(bytes, n + 2, ENET_PACKET_FLAG_RELIABLE));
}

void master_report_count(Server& s) {
    if (s.master.peer == nullptr) return;
    // With NO_ALLOCATE ENet keeps the pointer and makes no copy, so player_count must stay in
    // place until the packet is gone.
    ENetPacket* packet = enet_packet_create(player_count_low_byte(s), 1,
                                            ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
    send_on_peer(s, packet);  // a peer that is gone takes nothing
}

void master_pump(Server& s) {
    ENetEvent event;
    while (s.master.host != nullptr && next_event(s, event) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            s.master.connected = 1;  // late, after start-up stopped waiting: reports go out from now on
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            s.master.connected = 0;
            show_text(s, kTextMasterLinkEnded);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            // A received packet belongs to the receiver; its content is not used, but it has to be
            // freed.
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }
}

void master_close(Server& s) {
    Master& m = s.master;
    if (m.host == nullptr) return;
    if (m.peer != nullptr) {
        enet_peer_disconnect(m.peer, 0);
        // A peer that never connected, or whose link already ended, has
        // nothing to wait for.
        bool done = m.peer->state == ENET_PEER_STATE_DISCONNECTED;
        ENetEvent event;
        // The disconnect completes only when the other side answers, so the host is serviced until
        // then. If 2.5 seconds pass without an event, the peer is dropped without an answer.
        while (!done) {
            if (enet_host_service(m.host, &event, kConnectWaitMs) <= 0) {
                enet_peer_reset(m.peer);
                break;
            }
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) done = true;
            else if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
    }
    enet_host_destroy(m.host);
    // The peer lived inside the host, so both pointers are dead now. The null host also makes a
    // second close return at once and stops master_pump.
    m.host = nullptr;
    m.peer = nullptr;
    m.connected = 0;
}
