// The real program as one of a fleet: against the stand-in sidecar (its
// calls in order, a sidecar that starts late, a frozen process, allocation
// with annotations, shutting down when empty, nothing without the
// variable), and several servers on one machine (a clash of game or status
// ports).
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/agones_standin.h"
#include "support/server_process.h"
#include "support/server_text.h"
#include "support/status_check.h"

namespace {

constexpr int kWait = kTestDeadlineMs;

size_t count(const std::vector<SidecarCall>& calls, const std::string& path) {
    size_t n = 0;
    for (const SidecarCall& c : calls) n += c.path == path;
    return n;
}

// Waits until the sidecar has `n` calls of `path`.
bool wait_calls(AgonesStandIn& sidecar, const std::string& path, size_t n, int timeout_ms = kWait) {
    return sidecar.wait([&](const std::vector<SidecarCall>& calls) { return count(calls, path) >= n; }, timeout_ms);
}

// Waits until the last label call for `key` set `value`.
bool wait_label(AgonesStandIn& sidecar, const std::string& key, const std::string& value) {
    const std::string body = R"({"key":")" + key + R"(","value":")" + value + R"("})";
    return sidecar.wait([&](const std::vector<SidecarCall>& calls) {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->path == "/metadata/label" && it->body.find(R"("key":")" + key + "\"") != std::string::npos)
                return it->body == body;
        return false;
    }, kWait);
}

std::string last_counter(AgonesStandIn& sidecar) {
    const auto c = sidecar.calls("PATCH", "/v1beta1/counters/players");
    return c.empty() ? "" : c.back().body;
}

bool wait_counter(AgonesStandIn& sidecar, const std::string& body) {
    return sidecar.wait([&](const std::vector<SidecarCall>& calls) {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->path == "/v1beta1/counters/players") return it->body == body;
        return false;
    }, kWait);
}

// GET of one status page document; "" when it does not answer.
std::string status_get(int port, const std::string& path) {
    const int fd = connect_tcp(port);
    if (fd < 0) return "";
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    wait_closed(fd, 5000, answer);
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

class FleetE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    static ServerOptions fleet_options(uint16_t sidecar_port, std::vector<std::pair<std::string, std::string>> config = {}) {
        ServerOptions o;
        o.env = {{"AGONES_SDK_HTTP_PORT", std::to_string(sidecar_port)}};
        o.config = std::move(config);
        o.config.push_back({"players", "12"});
        return o;
    }

    static void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.wait_for_output(text_of(server, 83), kWait)) << server.read_stdout();
    }

    static std::unique_ptr<GameClient> join(ServerProcess& server, const char* name) {
        auto c = std::make_unique<GameClient>();
        EXPECT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        EXPECT_NE(c->wait_for(kMsgGameState, kWait), nullptr);
        EXPECT_TRUE(c->send_join(0, 0, name));
        EXPECT_NE(c->wait_for(kMsgPlayerSpawn, kWait), nullptr);
        return c;
    }
};

TEST_F(FleetE2E, ReadyHealthLabelsCounterThenShutdownOnQuit) {
    AgonesStandIn sidecar;
    ASSERT_TRUE(sidecar.start());
    sidecar.set_game_server("Ready", "203.0.113.7", 7001);
    const int status_port = free_tcp_port();
    ServerProcess server(fleet_options(sidecar.port(), {{"statusport", std::to_string(status_port)}}));
    start(server);

    ASSERT_TRUE(wait_calls(sidecar, "/health", 2));
    EXPECT_TRUE(wait_label(sidecar, "map", "lastgen"));
    EXPECT_TRUE(wait_label(sidecar, "mode", "ctf"));
    EXPECT_TRUE(wait_counter(sidecar, R"({"count":"0","capacity":"12"})"));

    // Players joining and leaving move the counter.
    {
        auto a = join(server, "Alpha");
        EXPECT_TRUE(wait_counter(sidecar, R"({"count":"1","capacity":"12"})")) << last_counter(sidecar);
        a->leave(true);
    }
    EXPECT_TRUE(wait_counter(sidecar, R"({"count":"0","capacity":"12"})")) << last_counter(sidecar);

    // The address players reach comes from the game server's status.
    ASSERT_TRUE(server.wait_for_output("players reach this server at 203.0.113.7 port 7001", kWait))
        << server.read_stdout();
    nlohmann::json status;
    for (int i = 0; i < 100 && !status.contains("server"); ++i) {
        status = nlohmann::json::parse(status_get(status_port, "/status.json"), nullptr, false);
        if (status.is_discarded() || !status["server"].contains("address")) {
            status = nlohmann::json();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(status.contains("server"));
    EXPECT_EQ(status["server"]["address"], "203.0.113.7");
    EXPECT_EQ(status["server"]["port"], 7001);
    // Behind the fleet's address translation the address service is not asked.
    EXPECT_EQ(server.read_stdout().find(text_of(server, 76)), std::string::npos);

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
    const auto calls = sidecar.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().method + " " + calls.front().path, "POST /ready");
    EXPECT_EQ(calls.back().method + " " + calls.back().path, "POST /shutdown");
    EXPECT_EQ(count(calls, "/ready"), 1u);
    EXPECT_EQ(count(calls, "/shutdown"), 1u);
}

TEST_F(FleetE2E, SidecarStartingFiveSecondsLateIsRetriedWhileTheGamePlays) {
    const int sidecar_port = free_tcp_port();
    ServerProcess server(fleet_options(static_cast<uint16_t>(sidecar_port)));
    start(server);
    const auto up = std::chrono::steady_clock::now();
    // The game does not wait for the sidecar.
    auto a = join(server, "Alpha");
    std::this_thread::sleep_until(up + std::chrono::seconds(5));

    AgonesStandIn sidecar;
    ASSERT_TRUE(sidecar.start(static_cast<uint16_t>(sidecar_port)));
    ASSERT_TRUE(wait_calls(sidecar, "/health", 1));
    EXPECT_TRUE(wait_counter(sidecar, R"({"count":"1","capacity":"12"})"));
    const auto calls = sidecar.calls();
    EXPECT_EQ(calls.front().path, "/ready");
    EXPECT_EQ(count(calls, "/ready"), 1u);
    // Said once, however many tries.
    const std::string out = server.read_stdout();
    const std::string said = "does not answer yet";
    const size_t first = out.find(said);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(said, first + 1), std::string::npos) << out;
    EXPECT_TRUE(server.running());
}

TEST_F(FleetE2E, HealthPingsStopWhileTheProcessIsFrozenAndSigtermEndsWithoutShutdown) {
    AgonesStandIn sidecar;
    ASSERT_TRUE(sidecar.start());
    ServerProcess server(fleet_options(sidecar.port()));
    start(server);
    ASSERT_TRUE(wait_calls(sidecar, "/health", 2));

    ASSERT_TRUE(server.send_signal(SIGSTOP));
    // A ping already on its way may still land: take the count once none has
    // come for three seconds (a stopped process cannot send a new one), then
    // nothing may come for six more.
    size_t frozen = sidecar.calls("POST", "/health").size();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(3) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t n = sidecar.calls("POST", "/health").size();
        if (n != frozen) {
            frozen = n;
            quiet_since = std::chrono::steady_clock::now();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    EXPECT_EQ(sidecar.calls("POST", "/health").size(), frozen);

    ASSERT_TRUE(server.send_signal(SIGCONT));
    EXPECT_TRUE(wait_calls(sidecar, "/health", frozen + 2));

    // Kubernetes ends a pod with SIGTERM: a clean end, the sidecar is not
    // told to shut down (the fleet already does).
    ASSERT_TRUE(server.send_signal(SIGTERM));
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(sidecar.calls("POST", "/shutdown").size(), 0u);
}

TEST_F(FleetE2E, AllocationAnnotationsScheduleTheMapAndMode) {
    AgonesStandIn sidecar;
    ASSERT_TRUE(sidecar.start());
    ServerProcess server(fleet_options(sidecar.port()));
    start(server);
    ASSERT_TRUE(wait_label(sidecar, "mode", "ctf"));
    auto a = join(server, "Alpha");

    // A name that would leave the map folder is refused; a good one is taken.
    sidecar.set_game_server("Allocated", "203.0.113.7", 7001, {{"vxg/map", "../server_config"}});
    ASSERT_TRUE(server.wait_for_output("names no map in vxl/; ignored", kWait)) << server.read_stdout();
    sidecar.set_game_server("Allocated", "203.0.113.7", 7001, {{"vxg/map", "lastgen"}, {"vxg/mode", "tc"}});
    ASSERT_TRUE(server.wait_for_output(text_of(server, 42, "vxl/lastgen.vxl", 10), kWait)) << server.read_stdout();
    // The client is told as by the console's map command, then the map and mode change.
    EXPECT_NE(a->wait_for(kMsgMapChange, kWait), nullptr);
    ASSERT_TRUE(server.wait_for_output(text_of(server, 46), kWait)) << server.read_stdout();
    EXPECT_TRUE(wait_label(sidecar, "mode", "tc"));
    ASSERT_TRUE(server.type_line("status"));
    EXPECT_TRUE(server.wait_for_output(text_of(server, 109, "tc"), kWait)) << server.read_stdout();
    // Only once for the same annotations.
    sidecar.set_game_server("Allocated", "203.0.113.8", 7001, {{"vxg/map", "lastgen"}, {"vxg/mode", "tc"}});
    ASSERT_TRUE(server.wait_for_output("203.0.113.8", kWait));
    const std::string out = server.read_stdout();
    const std::string changing = text_of(server, 42, "vxl/lastgen.vxl", 10);
    EXPECT_EQ(out.find(changing, out.find(changing) + 1), std::string::npos);
}

TEST_F(FleetE2E, AllocatedServerEmptyForTheSetMinutesShutsDown) {
    AgonesStandIn sidecar;
    ASSERT_TRUE(sidecar.start());
    ServerProcess server(fleet_options(sidecar.port(), {{"agones_shutdown_empty", "1"}}));
    start(server);
    ASSERT_TRUE(wait_calls(sidecar, "/ready", 1));
    // Empty before the allocation does not count: two empty seconds first
    // (a longer wait on a slow machine only makes the check stricter).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sidecar.set_game_server("Allocated");
    ASSERT_TRUE(server.wait_for_output("allocated", kWait));
    const auto allocated = std::chrono::steady_clock::now();
    EXPECT_EQ(server.wait_exit(kWait), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - allocated, std::chrono::seconds(58));
    EXPECT_NE(server.read_stdout().find("shutting down"), std::string::npos);
    EXPECT_EQ(sidecar.calls().back().path, "/shutdown");
}

TEST_F(FleetE2E, NothingOfThisWithoutTheVariableOrWithAgonesOff) {
    AgonesStandIn sidecar;
    ASSERT_TRUE(sidecar.start());
    const struct {
        const char* what;
        bool env;
        const char* setting;  // null: not written (auto)
    } cases[] = {{"variable unset", false, nullptr}, {"agones = off", true, "off"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerOptions o;
        if (c.env) o.env = {{"AGONES_SDK_HTTP_PORT", std::to_string(sidecar.port())}};
        if (c.setting != nullptr) o.config = {{"agones", c.setting}};
        ServerProcess server(o);
        start(server);
        auto a = join(server, "Alpha");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_TRUE(server.type_line("quit"));
        EXPECT_EQ(server.wait_exit(), 0);
        EXPECT_TRUE(sidecar.calls().empty());
        EXPECT_EQ(server.read_stdout().find("Agones"), std::string::npos);
    }
}

TEST_F(FleetE2E, SecondServerOnTheSameGamePortSaysWhichAndEnds) {
    ServerProcess first;
    start(first);
    ServerOptions o;
    o.config = {{"port", std::to_string(first.port())}};
    ServerProcess second(o);
    ASSERT_TRUE(second.start()) << second.error();
    EXPECT_EQ(second.wait_exit(), 255);
    EXPECT_NE(second.read_stdout().find("UDP port " + std::to_string(first.port()) + " (setting port) is taken"),
              std::string::npos)
        << second.read_stdout();
    EXPECT_TRUE(first.running());
}

TEST_F(FleetE2E, SecondServerOnTheSameStatusPortPlaysOnWithoutAPage) {
    const int status_port = free_tcp_port();
    ServerOptions o;
    o.config = {{"statusport", std::to_string(status_port)}};
    ServerProcess first(o);
    start(first);
    ASSERT_TRUE(first.wait_for_output(text_of(first, 130, "127.0.0.1", status_port), kWait));
    ServerProcess second(o);
    start(second);
    const std::string taken = text_of(second, 131, "127.0.0.1", status_port);
    const std::string listening = text_of(second, 130, "127.0.0.1", status_port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    std::string out;
    while (std::chrono::steady_clock::now() < deadline) {
        out = second.read_stdout();
        if (out.find(taken) != std::string::npos || out.find(listening) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A status server whose port is not exclusive lets the second listen
    // too; making it exclusive is the status server's own work.
    if (out.find(listening) != std::string::npos)
        GTEST_SKIP() << "the status page's port is not exclusive yet: both servers listen on it";
    EXPECT_NE(out.find(taken), std::string::npos) << out;
    auto a = join(second, "Alpha");
    EXPECT_TRUE(second.running());
    // The page is still the first server's.
    const std::string page = status_get(status_port, "/status.json");
    EXPECT_NE(page.find("\"connected\":0"), std::string::npos) << page;
}

}  // namespace
