#pragma once
// A stand-in master server for tests: an ENet host on 127.0.0.1 (range
// coder on, like the real link) that records every connect and every packet
// it receives, in its own thread. It can refuse each connection right after
// accepting it, or drop every client when the test asks.

#include <enet/enet.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class MasterStandIn {
public:
    enum class Mode { Accept, Refuse };
    explicit MasterStandIn(Mode mode = Mode::Accept);
    ~MasterStandIn();
    MasterStandIn(const MasterStandIn&) = delete;
    MasterStandIn& operator=(const MasterStandIn&) = delete;

    // Creates the host on a free port and starts servicing it (ENet must be
    // initialised). False when the host cannot be made.
    bool start();
    uint16_t port() const { return port_; }

    // Ends every client's link (the master server going away).
    void drop_clients();

    // Waits until at least `n` connects / packets / disconnects were seen.
    bool wait_connects(size_t n, int timeout_ms);
    bool wait_packets(size_t n, int timeout_ms);
    bool wait_disconnects(size_t n, int timeout_ms);

    std::vector<uint32_t> connect_data();
    std::vector<std::vector<uint8_t>> packets();

private:
    void run();
    bool wait_until(int timeout_ms, size_t n, const size_t& what);

    Mode mode_;
    ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> connect_data_;
    std::vector<std::vector<uint8_t>> packets_;
    size_t connects_ = 0;
    size_t packet_count_ = 0;
    size_t disconnects_ = 0;
};
