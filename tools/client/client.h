#pragma once

// The project's own game client. It speaks the whole protocol: an ENet host
// with the range coder, the client checksum as connect data, every message
// through the shared wire records, and the map rebuilt from its transfer.
// Every wait is bounded by a timeout in milliseconds.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "client/map_assembly.h"
#include "protocol/messages.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

// One packet as it arrived from the server.
struct Received {
    uint8_t id = 0;  // byte 0; 255 for an empty packet
    std::vector<uint8_t> bytes;
    double time = 0.0;   // client clock, seconds
    bool taken = false;  // already handed out by wait_for
};

// The checksum a client presents: ENet's CRC-32 over the whole file, the same
// function the server applies to its copy. Returns false when the file cannot
// be read (why in `error`).
bool client_checksum_of_file(const char* path, uint32_t& out, std::string& error);

class GameClient {
public:
    enum class State { idle, connecting, connected, disconnected };

    GameClient();
    // Sends from this local address (any of 127.0.0.0/8 on loopback), so a
    // test can be a second machine; null: any address.
    explicit GameClient(const char* local_address);
    ~GameClient();
    GameClient(const GameClient&) = delete;
    GameClient& operator=(const GameClient&) = delete;

    // False when ENet could not give this client a host; `error()` says why.
    bool ok() const { return host_ != nullptr; }
    const std::string& error() const { return error_; }

    // Starts a connection and returns at once; `pump` completes it. A client
    // that left may connect again: the new session starts with no map and no id.
    bool start_connect(const char* host, uint16_t port, uint32_t checksum);
    // Starts a connection and waits for its outcome. True when connected; a
    // refusal (disconnect data 97 or 98) arrives as a disconnect right after.
    bool connect(const char* host, uint16_t port, uint32_t checksum, int timeout_ms = 3000);

    // Handles what the network has: waits at most `timeout_ms` for a first
    // event, then takes every event already there.
    void pump(int timeout_ms);

    State state() const { return state_; }
    bool connected() const { return state_ == State::connected; }
    // The data of the server's disconnect (the refusal code); 0 for a timeout.
    uint32_t disconnect_data() const { return disconnect_data_; }
    // Waits until the connection has ended. False on timeout.
    bool wait_for_disconnect(int timeout_ms);

    // The earliest message with this id that no earlier wait_for returned,
    // waiting up to `timeout_ms` for one. Null on timeout. The pointer stays
    // valid until clear_received or drop_received.
    const Received* wait_for(uint8_t id, int timeout_ms);
    // The same, read into a record by the receiving rules. False on timeout
    // or when the packet does not fit the record.
    template <class M>
    bool wait_for(M& out, int timeout_ms) {
        const Received* r = wait_for(M::kId, timeout_ms);
        return r != nullptr && read_message(r->bytes.data(), r->bytes.size(), out);
    }
    // Pumps for `ms` milliseconds, whatever arrives.
    void wait(int ms);

    // Everything received, in order (when kept), and counts by id.
    const std::deque<Received>& received() const { return received_; }
    size_t count(uint8_t id) const { return counts_[id]; }
    const size_t* counts() const { return counts_; }
    // Messages sent, by id (byte 0).
    size_t sent_count(uint8_t id) const { return sent_counts_[id]; }
    void clear_received();
    // Forgets the kept packets but keeps the counts (for long runs).
    void drop_received() { received_.clear(); }
    // The bot keeps counts only; tests keep every packet (the default).
    void keep_packets(bool keep) { keep_packets_ = keep; }

    // The current map transfer, and facts learnt from the server.
    const MapAssembly& map() const { return map_; }
    int own_id() const { return own_id_; }  // GameState byte 1; -1 before
    double connected_at() const { return connected_at_; }  // client clock

    // Sending. Each returns false when there is no connection or ENet refuses
    // (an empty packet, too, which ENet's compressor cannot take).
    bool send_raw(const void* data, size_t length, uint32_t flags = kDeliveryReliable);
    template <class M>
    bool send(const M& m, uint32_t flags = kDeliveryReliable) {
        Wire<M> w = wire(m);
        return send_raw(w.bytes, w.length, flags);
    }
    bool send_join(int team, int weapon, const char* name);
    bool send_position(Vec3 pos);
    bool send_orientation(Vec3 forward);
    bool send_input(uint32_t keys);
    bool send_hit(uint8_t target, uint8_t kind);
    bool send_grenade(float fuse);
    bool send_tool(uint8_t tool);
    bool send_block_colour(uint32_t colour);
    bool send_block_action(uint8_t kind, int32_t x, int32_t y, int32_t z);
    bool send_chat(uint8_t kind, const char* text);
    bool send_fog(uint32_t colour);
    bool send_reload();
    bool send_team_change(int8_t team);
    bool send_weapon_change(uint8_t weapon);

    // Ends the connection politely, waiting up to `timeout_ms` for the server
    // to confirm; then drops it.
    void disconnect(int timeout_ms = 500);
    // Ends the connection at once without waiting: with `tell`, one
    // disconnect datagram goes out; without, the client just goes silent and
    // the server must time it out.
    void leave(bool tell);

    // Seconds since this client was created.
    double now() const;

private:
    void handle_packet(const uint8_t* data, size_t length);

    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    State state_ = State::idle;
    uint32_t disconnect_data_ = 0;
    std::string error_;
    std::deque<Received> received_;  // keeps element addresses as it grows
    size_t counts_[256] = {};
    size_t sent_counts_[256] = {};
    bool keep_packets_ = true;
    MapAssembly map_;
    int own_id_ = -1;
    double epoch_ = 0.0;
    double connected_at_ = 0.0;
};
