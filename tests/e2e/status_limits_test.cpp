// Web clients that would hold the status page's memory, connections or the
// server's shut-down, against the real program. A player is served all
// along and must keep getting its WorldUpdates.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/http_client.h"
#include "support/server_process.h"
#include "support/status_check.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr int kWait = kTestDeadlineMs;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sends all of `data`; false when the server closed or reset the connection.
bool send_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// True when the server has closed the connection (reads its end, or a reset).
bool peer_closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n <= 0;
}

// The highest resident memory of a process while it is being watched.
class ResidentPeak {
public:
    explicit ResidentPeak(int pid) : pid_(pid), base_(resident_kib(pid)), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const long kib = resident_kib(pid_);
                if (kib > peak_) peak_ = kib;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ResidentPeak() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        const long kib = resident_kib(pid_);
        if (kib > peak_) peak_ = kib;
    }
    double growth_mib() const { return static_cast<double>(peak_.load() - base_) / 1024.0; }

private:
    int pid_;
    long base_;
    std::atomic<long> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Connections from a handful of loopback addresses, as if from other
// machines: a test can open more than one address may.
std::string other_address(int i) { return "127.0." + std::to_string(10 + i / 8) + "." + std::to_string(2 + i % 8); }

// One byte of a request head every 100 ms on each connection (more often
// than the idle time-out), until the server closes it or `stop` is set.
// `closed_after` gets the seconds from the connect to the close, or -1.
void trickle(std::vector<int> fds, std::atomic<bool>& stop, std::vector<double>* closed_after) {
    const std::string head = "GET /status.json HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(600, 'z');
    const Clock::time_point start = Clock::now();
    if (closed_after != nullptr) closed_after->assign(fds.size(), -1.0);
    std::vector<bool> open(fds.size(), true);
    for (size_t i = 0; i < head.size() && !stop; ++i) {
        bool any = false;
        for (size_t c = 0; c < fds.size(); ++c) {
            if (!open[c]) continue;
            if (peer_closed(fds[c]) || !send_all(fds[c], &head[i], 1)) {
                open[c] = false;
                if (closed_after != nullptr) (*closed_after)[c] = seconds_since(start);
                continue;
            }
            any = true;
        }
        if (!any) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

class StatusLimitsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override {
        stop_player();
        for (int fd : fds_) close(fd);
        if (player_) player_->disconnect(200);
        player_.reset();
        enet_deinitialize();
    }

    ServerOptions options(const std::string& name = "Limits Test") {
        status_port_ = free_tcp_port();
        ServerOptions o;
        o.config = {{"statusport", std::to_string(status_port_)}, {"seed", "4242"}, {"name", name}};
        return o;
    }

    // Starts the server, waits for its page and joins a player who is then
    // served on a thread of its own, so that the times its WorldUpdates
    // arrive at are the server's cadence.
    void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        HttpClient http(status_port_);
        const Clock::time_point t0 = Clock::now();
        std::optional<HttpReply> r;
        while (!(r = http.get("/status.json")) && seconds_since(t0) < kTestDeadlineSeconds)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(r) << server.read_stdout();
        player_ = std::make_unique<GameClient>();
        ASSERT_TRUE(player_->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        ASSERT_NE(player_->wait_for(kMsgGameState, kWait), nullptr);
        ASSERT_TRUE(player_->send_join(0, 0, "Watcher"));
        PlayerSpawnMsg spawn;
        ASSERT_TRUE(player_->wait_for(spawn, kWait));
        window_start_ = player_->now();
        pump_ = std::thread([this] {
            while (!stop_pump_) player_->pump(5);
        });
    }

    void stop_player() {
        stop_pump_ = true;
        if (pump_.joinable()) pump_.join();
    }

    // The player got WorldUpdates at about the usual rate (one every 0.1 s)
    // from its join until now, and for at least 1.5 s: at least 5 a second,
    // and never a silence as long as the HTTP time-outs (2 s), which a game
    // thread held up by the page would show.
    void expect_world_updates_flowed() {
        const double watched = player_->now() - window_start_;
        if (watched < 1.5) std::this_thread::sleep_for(std::chrono::duration<double>(1.5 - watched));
        stop_player();
        const double window_end = player_->now();
        std::vector<double> times;
        for (const Received& r : player_->received())
            if (r.id == kMsgWorldUpdate && r.time >= window_start_ && r.time <= window_end) times.push_back(r.time);
        const double window = window_end - window_start_;
        ASSERT_GT(window, 1.0);
        EXPECT_GE(static_cast<double>(times.size()) / window, 5.0) << times.size() << " in " << window << " s";
        double gap = times.empty() ? window : times.front() - window_start_;
        for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
        if (!times.empty()) gap = std::max(gap, window_end - times.back());
        EXPECT_LT(gap, 1.9) << "longest silence in " << window << " s";
    }

    int open_from(const std::string& address) {
        const int fd = http_connect(status_port_, address.c_str());
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

    int status_port_ = 0;
    std::unique_ptr<GameClient> player_;
    std::thread pump_;
    std::atomic<bool> stop_pump_{false};
    double window_start_ = 0.0;
    std::vector<int> fds_;
};

// A head that would grow without end, and a head that asks for the picture
// 2,500 times over: neither makes the process hold more.
TEST_F(StatusLimitsE2E, EndlessHeaderAndManyRangesLeaveMemoryAlone) {
    ServerProcess server(options());
    start(server);
    HttpClient http(status_port_);
    // The picture is drawn once before the measurement.
    std::optional<HttpReply> png;
    const Clock::time_point t0 = Clock::now();
    while (!((png = http.get("/map.png")) && png->status == 200) && seconds_since(t0) < kTestDeadlineSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(png && png->status == 200);

    {
        SCOPED_TRACE("a header line of 50 MiB");
        ResidentPeak memory(server.pid());
        const int fd = open_from("127.0.0.1");
        ASSERT_GE(fd, 0);
        const std::string start_line = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ";
        ASSERT_TRUE(send_all(fd, start_line.data(), start_line.size()));
        const std::string block(65536, 'a');
        size_t sent = 0;
        const size_t total = size_t{50} << 20;
        while (sent < total && send_all(fd, block.data(), block.size())) sent += block.size();
        memory.stop();
        EXPECT_LT(sent, total) << "the server took the whole line";
        EXPECT_LT(memory.growth_mib(), 4.0);
        std::printf("[ figures  ] 50 MiB header line: cut after %.2f MiB sent, resident memory +%.2f MiB\n",
                    static_cast<double>(sent) / 1048576.0, memory.growth_mib());
    }
    {
        SCOPED_TRACE("2,500 ranges");
        std::string ranges = "0-";
        for (int i = 1; i < 2500; ++i) ranges += ",0-";
        ResidentPeak memory(server.pid());
        HttpClient slow(status_port_);
        slow.set_timeout_ms(kWait);
        auto r = slow.send_raw("GET /map.png HTTP/1.1\r\nHost: x\r\nRange: bytes=" + ranges + "\r\n\r\n");
        memory.stop();
        EXPECT_LT(memory.growth_mib(), 4.0);
        // The whole picture, or one range of it: never 2,500 copies.
        ASSERT_TRUE(r) << "no answer, or one of more than 16 MiB";
        EXPECT_TRUE(r->status == 200 || r->status == 206) << r->status;
        EXPECT_TRUE(r->body == png->body) << r->body.size() << " bytes, the picture has " << png->body.size();
        std::printf("[ figures  ] 2,500 ranges: status %d, %zu bytes, resident memory +%.2f MiB\n", r->status,
                    r->body.size(), memory.growth_mib());
    }
    expect_world_updates_flowed();
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// A client that keeps sending, one byte at a time, never finishes its
// request: it is cut off when the whole request is overdue, not when it
// falls silent.
TEST_F(StatusLimitsE2E, TricklingClientIsCutOffAtTheDeadline) {
    ServerProcess server(options());
    start(server);
    const int fd = open_from("127.0.0.1");
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::vector<double> closed_after;
    // Bounded: the head is sent whole after 65 s at the latest.
    trickle({fd}, stop, &closed_after);
    ASSERT_EQ(closed_after.size(), 1u);
    EXPECT_GE(closed_after[0], 1.5) << "cut off before its deadline";
    EXPECT_LT(closed_after[0], 30.0) << "never cut off";
    std::printf("[ figures  ] trickling client cut off after %.2f s\n", closed_after[0]);

    // The page is there for the next client.
    HttpClient http(status_port_);
    auto r = http.get("/status.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    expect_world_updates_flowed();
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// At most 16 connections from one address and 64 in all: the next ones are
// turned away or wait in the system's queue, and a client from elsewhere is
// still served meanwhile.
TEST_F(StatusLimitsE2E, ConnectionsAreCappedInAllAndPerAddress) {
    ServerProcess server(options());
    start(server);
    const std::string crowd = other_address(0);
    std::vector<int> held;
    for (int i = 0; i < 16; ++i) {
        const int fd = open_from(crowd);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    const int extra = open_from(crowd);
    ASSERT_GE(extra, 0);
    std::string got;
    EXPECT_TRUE(wait_closed(extra, kWait, got)) << "a 17th connection from one address was kept";
    EXPECT_EQ(got, "");
    for (int fd : held) EXPECT_FALSE(peer_closed(fd));
    HttpClient http(status_port_);
    auto r = http.get("/status.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    // Five more addresses with 16 each (96 in all): the server holds no
    // more than 64 connections of the page, however many wait.
    for (int a = 1; a <= 5; ++a)
        for (int i = 0; i < 16; ++i) ASSERT_GE(open_from(other_address(8 * a)), 0);
    // Across the cut of the first ones at their deadline, when waiting ones
    // take their places.
    int most = 0;
    for (int i = 0; i < 300; ++i) {
        most = std::max(most, tcp_sockets_on_port(status_port_, "01", server.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(most, 64);
    EXPECT_GE(most, 32);
    expect_world_updates_flowed();
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// Neither "quit" nor SIGTERM waits for the page's clients: with 20 idle and
// trickling connections open the program ends at once.
TEST_F(StatusLimitsE2E, QuitAndTerminateEndAtOnceWithConnectionsOpen) {
    for (const char* how : {"quit", "SIGTERM"}) {
        SCOPED_TRACE(how);
        ServerProcess server(options());
        start(server);
        // The player's window must be long enough to judge; the
        // connections must still be open (they are cut after 2 s).
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        std::vector<int> trickling;
        for (int i = 0; i < 20; ++i) {
            const int fd = open_from(other_address(i));
            ASSERT_GE(fd, 0);
            if (i % 2 == 1) trickling.push_back(fd);
        }
        std::atomic<bool> stop{false};
        std::thread sender([&] { trickle(trickling, stop, nullptr); });
        // All 20 are the server's before it is told to stop.
        const Clock::time_point t0 = Clock::now();
        while (tcp_sockets_on_port(status_port_, "01", server.pid()) < 20 && seconds_since(t0) < 1.5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(tcp_sockets_on_port(status_port_, "01", server.pid()), 20);
        expect_world_updates_flowed();
        const Clock::time_point asked = Clock::now();
        if (std::string(how) == "quit")
            ASSERT_TRUE(server.type_line("quit"));
        else
            ASSERT_TRUE(server.send_signal(SIGTERM));
        const int status = server.wait_exit();
        const double took = seconds_since(asked);
        stop = true;
        sender.join();
        EXPECT_EQ(status, 0);
        // Ends within a second; the bound leaves room for a loaded machine.
        EXPECT_LT(took, 3.0);
        std::printf("[ figures  ] %s with 20 connections open: ended after %.3f s\n", how, took);
        for (int fd : fds_) close(fd);
        fds_.clear();
        player_->disconnect(0);
        player_.reset();
        stop_pump_ = false;
    }
}

// Two servers with the same status port: the second says the port is
// taken and plays on without a page; the page is always the first's.
TEST_F(StatusLimitsE2E, SecondServerOnTheSamePortGetsNoPage) {
    ServerProcess first(options("First"));
    start(first);
    ServerOptions o;
    o.config = {{"statusport", std::to_string(status_port_)}, {"name", "Second"}};
    ServerProcess second(o);
    ASSERT_TRUE(second.start()) << second.error();
    EXPECT_TRUE(second.wait_for_output("cannot listen on 127.0.0.1 port " + std::to_string(status_port_), kWait))
        << second.read_stdout();
    EXPECT_EQ(tcp_sockets_on_port(status_port_, "0A"), 1);
    EXPECT_EQ(tcp_sockets_on_port(status_port_, "0A", second.pid()), 0);

    // The second plays on.
    GameClient other;
    ASSERT_TRUE(other.connect("127.0.0.1", static_cast<uint16_t>(second.port()), second.client_checksum(), kWait));
    EXPECT_NE(other.wait_for(kMsgGameState, kWait), nullptr);
    other.disconnect(200);

    HttpClient http(status_port_);
    for (int i = 0; i < 10; ++i) {
        auto r = http.get("/status.json");
        ASSERT_TRUE(r);
        const json doc = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r->body;
        EXPECT_EQ(doc["server"]["name"], "First");
    }
    expect_world_updates_flowed();
    ASSERT_TRUE(second.type_line("quit"));
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_TRUE(first.type_line("quit"));
    EXPECT_EQ(first.wait_exit(), 0);
}

}  // namespace
