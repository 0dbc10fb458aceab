/*
 * Drives one ENet connection from the client side, with no thread of its own. Packets are taken in
 * only inside pump, which hands each to handle_packet to update the counts, the map transfer, the
 * player id and the kept list. The waiting methods loop around pump until a deadline on the client
 * clock. The typed senders fill a record and end in send_raw, which refuses unless the state is
 * connected, so a connection must first be started and pumped to completion.
 */
#include "client/client.h"

#include <enet/enet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The steady clock does not jump when the system time is set, so deadlines and differences from
// epoch_ stay correct.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool enet_ready(std::string& error) {
    // enet_initialize only prepares the platform's sockets; once is enough.
    static const int rc = enet_initialize();
    // The result is kept from the first call, so after a failure each later client gets the same
    // error without a new attempt.
    if (rc != 0) error = "ENet could not be initialised";
    return rc == 0;
}

// Copies as much of `text` as the field holds; the builder cuts it to the
// field's longest string and adds the zero byte.
template <size_t N>
void copy_text(char (&field)[N], const char* text) {
    // Zeroing first leaves no stray bytes behind a short text. A text of N or more characters
    // fills the field with no zero byte: for N = 16, a 20-character text copies 16.
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

}  // namespace

bool client_checksum_of_file(const char* path, uint32_t& out, std::string& error) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, so the error flag has to be
    // read here, before fclose invalidates the stream.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        error = std::string("cannot read ") + path;
        return false;
    }
    ENetBuffer b;
    b.data = bytes.data();
    b.dataLength = bytes.size();
    out = enet_crc32(&b, 1);
    return true;
}

GameClient::GameClient() : GameClient(nullptr) {}

// A failure leaves host_ null with the reason in error_; nothing is thrown, so callers must ask
// ok(). The epoch is taken first, which makes now() start near zero.
GameClient::GameClient(const char* local_address) : epoch_(steady_seconds()) {
    if (!enet_ready(error_)) return;
    ENetAddress local;
    if (local_address != nullptr) {
        if (enet_address_set_host_ip(&local, local_address) != 0) {
            error_ = std::string("not an address: ") + local_address;
            return;
        }
        // Port 0 lets the system choose a free one, so several clients can share a local address.
        local.port = 0;
    }
    // One outgoing peer, one channel and no bandwidth limits. The single peer slot is why
    // start_connect must free an old peer before it asks for a new one.
    host_ = enet_host_create(local_address != nullptr ? &local : nullptr, 1, 1, 0, 0);
    if (host_ == nullptr) {
        error_ = "ENet could not create a client host";
        return;
    }
    // Both ends must use the same compression to understand each other, so a host without the
    // coder is destroyed rather than kept.
    if (enet_host_compress_with_range_coder(host_) != 0) {
        error_ = "ENet could not enable the range coder";
        enet_host_destroy(host_);
        host_ = nullptr;
    }
}

GameClient::~GameClient() {
    if (host_ == nullptr) return;
    if (peer_ != nullptr && state_ != State::disconnected) {
        // Tell the server at once so that its slot frees without a timeout.
        enet_peer_disconnect_now(peer_, 0);
    }
    // Peers live in memory owned by the host, so the disconnect above has to come before this.
    enet_host_destroy(host_);
}

double GameClient::now() const { return steady_seconds() - epoch_; }

bool GameClient::start_connect(const char* host, uint16_t port, uint32_t checksum) {
    if (host_ == nullptr) return false;
    if (state_ == State::connecting || state_ == State::connected) {
        error_ = "already connected";
        return false;
    }
    ENetAddress address;
    if (enet_address_set_host(&address, host) != 0) {
        error_ = std::string("cannot resolve ") + host;
        return false;
    }
    address.port = port;
    // Frees the host's only slot; otherwise enet_host_connect would find none and return null.
    if (peer_ != nullptr) enet_peer_reset(peer_);
    peer_ = enet_host_connect(host_, &address, 1, checksum);
    if (peer_ == nullptr) {
        error_ = "ENet has no peer left for the connection";
        return false;
    }
    // Only what belongs to one session is reset here. Kept packets and the counts carry over from
    // an earlier session until clear_received.
    state_ = State::connecting;
    disconnect_data_ = 0;
    map_ = MapAssembly{};
    own_id_ = -1;
    connected_at_ = 0.0;
    return true;
}

bool GameClient::connect(const char* host, uint16_t port, uint32_t checksum, int timeout_ms) {
    if (!start_connect(host, port, checksum)) return false;
    double deadline = now() + timeout_ms / 1000.0;
    while (state_ == State::connecting) {
        double left = deadline - now();
        if (left <= 0.0) break;
        // The cast cuts fractions, so 0.4 ms left would give a wait of 0 and a busy loop; adding 1
        // makes it 1 ms.
        pump(static_cast<int>(left * 1000.0) + 1);
    }
    if (state_ == State::connecting) {
        error_ = "no answer from the server";
        // A reset raises no event, so the pointer and the state are set by hand. The slot is then
        // free for another attempt.
        enet_peer_reset(peer_);
        peer_ = nullptr;
        state_ = State::disconnected;
    }
    // pump takes all waiting events in one go, so if the connect and a refusal arrive together the
    // state is already disconnected and this returns false.
    return state_ == State::connected;
}

void GameClient::pump(int timeout_ms) {
    if (host_ == nullptr) return;
    ENetEvent ev;
    // Only this first call may block. The calls at the end of the loop use 0, so a steady flow of
    // packets is drained without waiting again; a negative timeout also counts as 0.
    int rc = enet_host_service(host_, &ev, timeout_ms > 0 ? static_cast<enet_uint32>(timeout_ms) : 0);
    while (rc > 0) {
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
            // Events of a peer this client has already let go are ignored, so they cannot change
            // the state of a newer connection.
            if (ev.peer == peer_) {
                state_ = State::connected;
                connected_at_ = now();
            }
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (ev.peer == peer_) {
                state_ = State::disconnected;
                disconnect_data_ = ev.data;
                // ENet has already returned the slot to the host, so the pointer is just
                // forgotten, not reset.
                peer_ = nullptr;
            }
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            handle_packet(ev.packet->data, ev.packet->dataLength);
            // A received packet belongs to the receiver. Kept packets hold their own copy of the
            // bytes, so this can be freed at once.
            enet_packet_destroy(ev.packet);
            break;
        default:
            break;
        }
        rc = enet_host_service(host_, &ev, 0);
    }
}

// Every packet is counted, even one that is empty or malformed. An empty one shares entry 255 with
// packets whose first byte is 255.
void GameClient::handle_packet(const uint8_t* data, size_t length) {
    uint8_t id = length > 0 ? data[0] : 255;
    double t = now();
    ++counts_[id];
    if (length > 0) {
        if (id == kMsgMapStart) {
            MapStartMsg m;
            if (read_message(data, length, m)) map_begin(map_, m.total, t);
        } else if (id == kMsgMapChunk) {
            // The id byte is stripped before the data joins the transfer. An oversized chunk is
            // left out of the map but is still counted and, if keeping is on, kept.
            if (length <= MapChunkMsg::kSize) map_add_chunk(map_, data + 1, length - 1, t);
        } else if (id == kMsgGameState) {
            GameStateMsg m;
            if (read_message(data, length, m)) own_id_ = m.player_id;
        }
    }
    // With keeping off, wait_for can find only packets stored earlier, so waiting for a new one
    // ends in a timeout.
    if (keep_packets_) {
        Received r;
        r.id = id;
        r.bytes.assign(data, data + length);
        r.time = t;
        received_.push_back(std::move(r));
    }
}

// A client that never started a connection is idle and gets true at once.
bool GameClient::wait_for_disconnect(int timeout_ms) {
    double deadline = now() + timeout_ms / 1000.0;
    while (state_ != State::disconnected && state_ != State::idle) {
        double left = deadline - now();
        if (left <= 0.0) return false;
        pump(static_cast<int>(left * 1000.0) + 1);
    }
    return true;
}

const Received* GameClient::wait_for(uint8_t id, int timeout_ms) {
    // `scanned` survives the pumps, so each stored packet is looked at once per call. Packets
    // stored before the call are searched first, so even a timeout of 0 can succeed.
    size_t scanned = 0;
    double deadline = now() + timeout_ms / 1000.0;
    for (;;) {
        for (; scanned < received_.size(); ++scanned) {
            Received& r = received_[scanned];
            if (r.id == id && !r.taken) {
                r.taken = true;
                return &r;
            }
        }
        double left = deadline - now();
        // Without a host pump returns immediately, so the loop would spin until the deadline.
        if (left <= 0.0 || host_ == nullptr) return nullptr;
        // Waits in slices of 10 ms, with the last one rounded up: 4.2 ms left gives 4 + 1 = 5.
        pump(left < 0.01 ? static_cast<int>(left * 1000.0) + 1 : 10);
    }
}

void GameClient::wait(int ms) {
    double deadline = now() + ms / 1000.0;
    for (;;) {
        double left = deadline - now();
        if (left <= 0.0) return;
        pump(static_cast<int>(left * 1000.0) + 1);
    }
}

// Pointers returned by wait_for dangle after this. The counts of sent messages are not touched.
void GameClient::clear_received() {
    received_.clear();
    std::memset(counts_, 0, sizeof counts_);
}

bool GameClient::send_raw(const void* data, size_t length, uint32_t flags) {
    if (peer_ == nullptr || state_ != State::connected) return false;
    // ENet's range coder reads through a null buffer on an empty packet.
    if (length == 0) return false;
    ENetPacket* p = enet_packet_create(data, length, flags);
    if (p == nullptr) return false;
    if (enet_peer_send(peer_, 0, p) != 0) {
        // ENet takes over the packet only when the send succeeds; after a refusal it is still ours
        // to free.
        enet_packet_destroy(p);
        return false;
    }
    // Puts the packet on the wire now instead of at the next pump.
    enet_host_flush(host_);
    if (length > 0) ++sent_counts_[static_cast<const uint8_t*>(data)[0]];
    return true;
}

bool GameClient::send_join(int team, int weapon, const char* name) {
    JoinRequestMsg m;
    m.team = static_cast<int8_t>(team);
    m.weapon = static_cast<uint8_t>(weapon);
    m.tool = 2;
    m.colour = 0x7F7F7F;
    copy_text(m.name, name);
    return send(m);
}

bool GameClient::send_position(Vec3 pos) {
    PlayerPositionMsg m;
    m.pos = pos;
    return send(m);
}

bool GameClient::send_orientation(Vec3 forward) {
    PlayerOrientationMsg m;
    m.forward = forward;
    return send(m);
}

bool GameClient::send_input(uint32_t keys) {
    InputStateMsg m;
    m.keys = keys;
    return send(m);
}

bool GameClient::send_hit(uint8_t target, uint8_t kind) {
    HitReportMsg m;
    m.target = target;
    m.kind = kind;
    return send(m);
}

bool GameClient::send_grenade(float fuse) {
    GrenadeThrowMsg m;
    m.fuse = fuse;
    return send(m);
}

bool GameClient::send_tool(uint8_t tool) {
    ToolChangeMsg m;
    m.tool = tool;
    return send(m);
}

bool GameClient::send_block_colour(uint32_t colour) {
    BlockColourMsg m;
    m.colour = colour;
    return send(m);
}

bool GameClient::send_block_action(uint8_t kind, int32_t x, int32_t y, int32_t z) {
    BlockActionMsg m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.z = z;
    return send(m);
}

bool GameClient::send_chat(uint8_t kind, const char* text) {
    ChatMessageMsg m;
    m.kind = kind;
    copy_text(m.text, text);
    return send(m);
}

bool GameClient::send_fog(uint32_t colour) {
    FogColourMsg m;
    m.colour = colour;
    return send(m);
}

bool GameClient::send_reload() { return send(ReloadMsg{}); }

bool GameClient::send_team_change(int8_t team) {
    TeamChangeMsg m;
    m.team = team;
    return send(m);
}

bool GameClient::send_weapon_change(uint8_t weapon) {
    WeaponChangeMsg m;
    m.weapon = weapon;
    return send(m);
}

// The request needs pumping to go out and be answered. When the answer comes, pump clears peer_; a
// peer still set afterwards means a timeout or a connection that was never completed, and it is
// reset without further notice.
void GameClient::disconnect(int timeout_ms) {
    if (peer_ == nullptr || host_ == nullptr) return;
    if (state_ == State::connected) {
        enet_peer_disconnect(peer_, 0);
        wait_for_disconnect(timeout_ms);
    }
    if (peer_ != nullptr) {
        enet_peer_reset(peer_);
        peer_ = nullptr;
    }
    state_ = State::disconnected;
}

// Neither ENet call raises a disconnect event, so the state is set here. While still connecting,
// `tell` has no effect and the peer is dropped silently.
void GameClient::leave(bool tell) {
    if (peer_ == nullptr || host_ == nullptr) return;
    if (tell && state_ == State::connected)
        enet_peer_disconnect_now(peer_, 0);
    else
        enet_peer_reset(peer_);
    peer_ = nullptr;
    state_ = State::disconnected;
    disconnect_data_ = 0;
}
