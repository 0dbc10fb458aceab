#pragma once
// A stand-in for the fleet manager's SDK sidecar: its REST interface on
// 127.0.0.1, in a thread of its own. Every call is recorded (method, path,
// body, when). GET /gameserver answers with the game server record the test
// set; GET /watch/gameserver is held open and gets the record as a
// {"result": ...} line, chunked, whenever the test changes it. Every other
// call gets 200 and "{}".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SidecarCall {
    std::string method;
    std::string path;
    std::string body;
    std::chrono::steady_clock::time_point at;
};

class AgonesStandIn {
public:
    AgonesStandIn() = default;
    ~AgonesStandIn();
    AgonesStandIn(const AgonesStandIn&) = delete;
    AgonesStandIn& operator=(const AgonesStandIn&) = delete;

    // Listens on `port` (0: one the OS picks).
    bool start(uint16_t port = 0);
    // Closes the listener and every connection, as a sidecar that went away.
    void stop();
    uint16_t port() const { return port_; }

    // The game server record: state, address and game port, annotations.
    void set_game_server(const std::string& state, const std::string& address = "203.0.113.7", int port = 7001,
                         const std::map<std::string, std::string>& annotations = {});

    std::vector<SidecarCall> calls();
    // Calls with this method and path.
    std::vector<SidecarCall> calls(const std::string& method, const std::string& path);
    // Waits until `done` holds for the recorded calls.
    bool wait(const std::function<bool(const std::vector<SidecarCall>&)>& done, int timeout_ms);
    // Open watch streams.
    int watchers();

private:
    void run();
    void serve_ready(int fd, std::string& in);
    std::string record_json();

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SidecarCall> calls_;
    std::string state_ = "Scheduled";
    std::string address_ = "203.0.113.7";
    int game_port_ = 7001;
    std::map<std::string, std::string> annotations_;
    uint64_t version_ = 0;
    int watchers_ = 0;
};
