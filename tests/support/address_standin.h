#pragma once
// A stand-in public-address service for tests: a TCP listener on 127.0.0.1
// that, for each connection, reads the request and then answers as the test
// chose: the given bytes at once, nothing at all, or the given bytes one at
// a time with a pause between them. Runs in its own thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AddressStandIn {
public:
    enum class Mode { Answer, Silent, Trickle };
    AddressStandIn(Mode mode, std::string answer, int trickle_pause_ms = 500);
    ~AddressStandIn();
    AddressStandIn(const AddressStandIn&) = delete;
    AddressStandIn& operator=(const AddressStandIn&) = delete;

    bool start();
    uint16_t port() const { return port_; }

    // Requests received so far (each up to its empty line).
    std::vector<std::string> requests();
    bool wait_requests(size_t n, int timeout_ms);

private:
    void run();
    void serve(int connection);
    bool pause(int ms);  // false when stopping

    Mode mode_;
    std::string answer_;
    int trickle_pause_ms_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
};
