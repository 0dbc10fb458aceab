/*
 * Accepts loopback connections on a background thread and handles them one at a time: read the
 * request head, record it, then answer in the chosen mode. The test thread shares only the request
 * list, guarded by a mutex, and the atomic stop flag. Each wait in the thread is a short poll, so
 * that the flag is noticed soon.
 */
#include "support/address_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

AddressStandIn::AddressStandIn(Mode mode, std::string answer, int trickle_pause_ms)
    : mode_(mode), answer_(std::move(answer)), trickle_pause_ms_(trickle_pause_ms) {}

// The thread is joined before the listener closes, since run() polls that descriptor until it
// ends.
AddressStandIn::~AddressStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

bool AddressStandIn::start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t length = sizeof a;
    // Binding to port 0 lets the system pick a free port; getsockname then reads back which one,
    // for port() to report.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

// Sleeps in slices of 10 ms, so a long trickle pause does not hold up the destructor.
bool AddressStandIn::pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        pollfd none{-1, 0, 0};
        poll(&none, 0, 10);
    }
    return !stop_;
}

void AddressStandIn::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        serve(connection);
        close(connection);
    }
}

void AddressStandIn::serve(int connection) {
    std::string request;
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{connection, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        const ssize_t n = recv(connection, buf, sizeof buf, 0);
        // A client that closes early still has its partial request recorded below.
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();
    switch (mode_) {
    case Mode::Answer:
        send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        break;
    case Mode::Silent:
        // Holds the connection open until the client gives up.
        for (;;) {
            pollfd p{connection, POLLIN, 0};
            if (stop_) break;
            if (poll(&p, 1, 20) > 0) {
                char buf[64];
                if (recv(connection, buf, sizeof buf, 0) <= 0) break;
            }
        }
        break;
    case Mode::Trickle:
        for (char c : answer_) {
            // Stops at the first byte that cannot be sent, as when the client has given up.
            // MSG_NOSIGNAL turns a closed peer into an error instead of a fatal signal.
            if (send(connection, &c, 1, MSG_NOSIGNAL) != 1 || !pause(trickle_pause_ms_)) break;
        }
        break;
    }
}

std::vector<std::string> AddressStandIn::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Counts all requests since the start, not just those arriving during the wait.
bool AddressStandIn::wait_requests(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}
