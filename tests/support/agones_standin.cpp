/*
 * Serves a small HTTP interface from one thread that polls the listener and all open connections
 * together. A complete request is recorded and then either answered and closed or kept open as a
 * watch stream. The test thread changes the record under the mutex and raises its version; the
 * server thread compares that version with the one each stream last got and sends the record where
 * they differ. Polls last at most 20 ms, which bounds how long a change or a stop waits to be
 * noticed.
 */
#include "support/agones_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

// State kept between polls, because a request may arrive in pieces. An fd of -1 marks a closed
// connection that the end of the pass will erase.
struct Connection {
    int fd = -1;
    std::string in;
    bool watching = false;
    uint64_t sent_version = 0;
};

// Loops because send may take only part of the bytes. It gives up silently on an error; a vanished
// peer is found by the next recv.
void send_all(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Frames data as one HTTP chunk, with its length in hexadecimal: 26 bytes are preceded by "1a".
// The data must not be empty, as a chunk of size 0 ends the whole body.
std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

}  // namespace

AgonesStandIn::~AgonesStandIn() { stop(); }

bool AgonesStandIn::start(uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    int one = 1;
    // Allows a restart on the same port right after stop(), while old connections may still linger
    // in the system.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t length = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    // Cleared here because an earlier stop() leaves it set, and run() would then end at once.
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// May be called repeatedly, and the destructor does so again. Recorded calls survive a stop.
void AgonesStandIn::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

// The version rises even if the values are the same, so each call sends a line to every open watch
// stream.
void AgonesStandIn::set_game_server(const std::string& state, const std::string& address, int port,
                                    const std::map<std::string, std::string>& annotations) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    address_ = address;
    game_port_ = port;
    annotations_ = annotations;
    ++version_;
}

// Call with mutex_ held, as it reads the fields the test thread sets. The status port comes first
// in the list, 7002 for a game port of 7001, so a reader has to choose by name and not take the
// first entry.
std::string AgonesStandIn::record_json() {
    // The shape of the sidecar's record, with 64-bit numbers as strings.
    nlohmann::json gs;
    gs["object_meta"]["name"] = "vxg-fleet-abcde";
    gs["object_meta"]["namespace"] = "default";
    gs["object_meta"]["generation"] = "1";
    gs["object_meta"]["annotations"] = annotations_;
    gs["object_meta"]["labels"] = nlohmann::json::object();
    gs["status"]["state"] = state_;
    gs["status"]["address"] = address_;
    gs["status"]["ports"] = nlohmann::json::array({{{"name", "status"}, {"port", game_port_ + 1}},
                                                   {{"name", "game"}, {"port", game_port_}}});
    return gs.dump();
}

void AgonesStandIn::run() {
    std::vector<Connection> connections;
    while (!stop_) {
        std::vector<pollfd> fds;
        fds.push_back({listener_, POLLIN, 0});
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 20);
        if (fds[0].revents & POLLIN) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0) connections.push_back({fd, {}, false, 0});
        }
        // Entry i of fds belongs to connections[i - 1]. A connection accepted just above sits at
        // the end without an entry until the next pass, and closed ones are erased only after this
        // loop, so the indexes stay matched.
        for (size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            Connection& c = connections[i - 1];
            char buf[4096];
            const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            c.in.append(buf, static_cast<size_t>(n));
            // Further input on a watch stream is ignored; it is read only to notice the client
            // closing.
            if (c.watching) continue;
            const size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            size_t body_length = 0;
            const char* cl = strcasestr(c.in.c_str(), "\r\ncontent-length:");
            // The header counts only if it lies before the blank line, not inside the body. The 17
            // skips the line break and the name with its colon.
            if (cl != nullptr && cl < c.in.c_str() + end) body_length = std::strtoul(cl + 17, nullptr, 10);
            if (c.in.size() < end + 4 + body_length) continue;
            SidecarCall call;
            const size_t sp1 = c.in.find(' ');
            const size_t sp2 = c.in.find(' ', sp1 + 1);
            call.method = c.in.substr(0, sp1);
            call.path = c.in.substr(sp1 + 1, sp2 - sp1 - 1);
            call.body = c.in.substr(end + 4, body_length);
            call.at = std::chrono::steady_clock::now();
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.push_back(call);
                // A new watcher starts at the current version, so it gets nothing until the next
                // change. Doing this under the lock means no change can slip in between.
                if (call.method == "GET" && call.path == "/watch/gameserver") {
                    c.watching = true;
                    c.sent_version = version_;
                    ++watchers_;
                } else {
                    const std::string body = call.method == "GET" && call.path == "/gameserver" ? record_json() : "{}";
                    answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                }
            }
            changed_.notify_all();
            if (c.watching) {
                send_all(c.fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            } else {
                send_all(c.fd, answer);
                close(c.fd);
                c.fd = -1;
            }
        }
        // Every change of the record goes to each watch stream, split across
        // two chunks so the reader has to join them.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Connection& c : connections) {
                if (!c.watching || c.fd < 0 || c.sent_version == version_) continue;
                const std::string line = "{\"result\":" + record_json() + "}\n";
                const size_t half = line.size() / 2;
                send_all(c.fd, chunk(line.substr(0, half)) + chunk(line.substr(half)));
                c.sent_version = version_;
            }
            // Has to run before the erase below, while closed watch streams can still be counted.
            for (const Connection& c : connections)
                if (c.fd < 0 && c.watching) --watchers_;
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (Connection& c : connections) close(c.fd);
    std::lock_guard<std::mutex> lock(mutex_);
    watchers_ = 0;
}

std::vector<SidecarCall> AgonesStandIn::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<SidecarCall> AgonesStandIn::calls(const std::string& method, const std::string& path) {
    std::vector<SidecarCall> out;
    // calls() returns a copy and releases the lock, so the filtering runs without it.
    for (const SidecarCall& c : calls())
        if (c.method == method && c.path == path) out.push_back(c);
    return out;
}

// The condition runs with mutex_ held and must not call back into this object's locking methods.
bool AgonesStandIn::wait(const std::function<bool(const std::vector<SidecarCall>&)>& done, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(calls_); });
}

int AgonesStandIn::watchers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return watchers_;
}
