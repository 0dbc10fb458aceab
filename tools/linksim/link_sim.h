#pragma once

// A user-space link between a client and a server: one-way delay, jitter,
// random loss, a rate limit with a bounded queue in front of it (the
// bottleneck), and stalls at fixed intervals. `LinkDirection` is one
// direction, driven by the caller's clock, so tests can step it exactly;
// `LinkRelay` is a UDP relay that runs two directions per client on real
// sockets (ENet's socket layer, so it knows no operating system). Every
// random draw comes from the link's own generator, seeded, so a run repeats.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include <enet/enet.h>

struct LinkSettings {
    uint32_t delay_ms = 0;   // one way, after the bottleneck
    uint32_t jitter_ms = 0;  // extra delay, uniform in 0..jitter; never reorders
    double loss_percent = 0.0;
    uint32_t rate_kbit = 0;       // bottleneck rate in kbit/s (IPv4 + UDP headers count); 0: unlimited
    uint32_t queue_bytes = 0;     // bottleneck queue limit, bytes waiting or on the wire; 0: none
    uint32_t queue_packets = 0;   // the same in datagrams; 0: none
    uint32_t stall_every_ms = 0;  // the link stops for stall_ms at every multiple of this; 0: never
    uint32_t stall_ms = 0;
    uint64_t seed = 1;
};

// Bytes of IPv4 and UDP header that each datagram costs on the rate limit.
constexpr uint32_t kLinkHeaderBytes = 28;

struct LinkStats {
    uint64_t packets_in = 0;
    uint64_t bytes_in = 0;
    uint64_t packets_delivered = 0;
    uint64_t bytes_delivered = 0;
    uint64_t packets_lost = 0;     // random loss
    uint64_t packets_dropped = 0;  // the queue was full
    uint64_t bytes_dropped = 0;
    uint64_t max_queue_bytes = 0;
    // Time each accepted datagram waited before the bottleneck sent it
    // (rate limit and stalls), in microseconds.
    uint64_t queue_delay_max_us = 0;
    uint64_t queue_delay_sum_us = 0;
    // How much later than due the caller delivered a datagram at worst (a
    // relay on a busy machine), in microseconds.
    uint64_t late_max_us = 0;
    // Histogram of the queue delay: 100 us steps up to 1 s, 10 ms steps up
    // to 60 s, and a last bucket for the rest.
    std::vector<uint32_t> queue_delay_hist;
    static uint64_t bucket_top_us(size_t bucket);  // upper edge

    // The queue delay that `fraction` (0..1) of the accepted datagrams did
    // not exceed, in microseconds (upper edge of its step, at most the maximum).
    uint64_t queue_delay_quantile_us(double fraction) const;
    void add(const LinkStats& o);
};

enum class LinkFate { queued, lost, dropped };

// The link's own generator (splitmix64): small, fast and the same everywhere.
struct LinkRng {
    uint64_t state = 0;
    explicit LinkRng(uint64_t seed) : state(seed) {}
    uint64_t next();
    double uniform();  // [0, 1)
};

class LinkDirection {
public:
    explicit LinkDirection(const LinkSettings& settings);

    // A datagram enters the link at `now_us` (any monotonic clock; stalls
    // fall on multiples of stall_every_ms of it). Copies the bytes.
    LinkFate offer(int64_t now_us, const uint8_t* data, size_t length);
    // When the next datagram comes out of the far end; -1 when none is on its way.
    int64_t next_delivery_us() const;
    // Hands every datagram due at `now_us` to `out(data, length)`, in order.
    size_t deliver(int64_t now_us, const std::function<void(const uint8_t*, size_t)>& out);
    // Datagrams accepted and not yet delivered.
    size_t in_flight() const { return pending_.size(); }

    const LinkStats& stats() const { return stats_; }
    const LinkSettings& settings() const { return settings_; }

private:
    struct Pending {
        int64_t deliver_at = 0;
        std::vector<uint8_t> bytes;
    };
    struct OnWire {
        int64_t done_at = 0;  // the bottleneck has sent it
        uint32_t bytes = 0;
    };
    int64_t after_stall(int64_t t) const;

    LinkSettings settings_;
    LinkRng rng_;
    LinkStats stats_;
    std::deque<Pending> pending_;
    std::deque<OnWire> queue_;  // accepted, not yet through the bottleneck
    uint64_t queue_bytes_ = 0;
    int64_t free_at_ = 0;       // the bottleneck is busy until then
    int64_t last_delivery_ = 0;
};

// Which way a datagram goes through the relay.
enum class LinkWay { up, down };  // up: client to server

struct RelaySettings {
    std::string listen_host = "127.0.0.1";
    uint16_t listen_port = 0;  // 0: any free port (see LinkRelay::port)
    std::string target_host = "127.0.0.1";
    uint16_t target_port = 0;
    LinkSettings up;    // client to server
    LinkSettings down;  // server to client
    int max_clients = 256;
    // Sees every datagram as it enters the link, on the relay's thread.
    std::function<void(LinkWay, int client, const uint8_t*, size_t, LinkFate)> tap;
};

struct RelayStats {
    int clients = 0;
    LinkStats up;
    LinkStats down;
    uint64_t refused_clients = 0;  // datagrams from clients beyond max_clients
};

// A UDP relay: clients send to its port, it sends on to the target from one
// socket per client address (so the server sees each as its own peer), and
// answers from the target go back to that client. Each client has its own
// pair of directions, seeded from the relay's seeds and the client's number.
class LinkRelay {
public:
    LinkRelay();
    ~LinkRelay();
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    // Binds the listening socket and resolves the target. False with a reason.
    bool open(const RelaySettings& settings, std::string& error);
    uint16_t port() const { return port_; }

    // One pass: waits at most `max_wait_ms` for datagrams or the next
    // delivery, takes what arrived, sends what is due.
    void step(int max_wait_ms);
    // Runs passes on a thread of its own until stop().
    void start();
    void stop();

    RelayStats stats() const;
    // One client's directions, by number in order of first datagram.
    RelayStats client_stats(int client) const;
    // Microseconds on the relay's clock (since open).
    int64_t now_us() const;

private:
    struct Client;
    int client_for(uint32_t host, uint16_t port);  // its number, or -1
    void close_all();

    RelaySettings settings_;
    uint16_t port_ = 0;
    ENetSocket listen_ = ENET_SOCKET_NULL;
    uint32_t target_host_ = 0;
    uint16_t target_port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    uint64_t refused_ = 0;
    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    int64_t epoch_ns_ = 0;
    std::vector<uint8_t> buffer_;
};
