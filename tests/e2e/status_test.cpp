// The status page over HTTP against the real program: the JSON's fields and
// values with two players joined, the Prometheus text, the map picture, and
// hostile clients that must not reach the game.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include "client/http_client.h"
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <cstring>
#include <netinet/in.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/client_world.h"
#include "world/queries.h"
#include "support/server_process.h"
#include "support/status_check.h"

namespace {

using json = nlohmann::json;
constexpr int kWait = kTestDeadlineMs;

std::vector<GameClient*> g_clients;  // kept alive while a test waits

// Polls until `done` holds or the deadline passes; the joined clients keep
// answering their server meanwhile.
bool eventually(const std::function<bool()>& done, int timeout_ms = kWait) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        for (GameClient* c : g_clients) c->pump(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class StatusE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override {
        g_clients.clear();
        for (auto& c : clients_) c->disconnect(200);
        clients_.clear();
        enet_deinitialize();
    }

    // Starts the server with its status page on a free port and waits until
    // the page answers.
    void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        http_ = std::make_unique<HttpClient>(status_port_);
        ASSERT_TRUE(eventually([&] {
            auto r = http_->get("/status.json");
            return r && r->status == 200;
        })) << server.read_stdout() << server.read_stderr();
    }

    ServerOptions options() {
        status_port_ = free_tcp_port();
        ServerOptions o;
        o.config = {{"statusport", std::to_string(status_port_)}, {"seed", "777"}, {"name", "Status Test"}};
        return o;
    }

    GameClient& join(ServerProcess& server, int team, const char* name) {
        auto c = std::make_unique<GameClient>();
        EXPECT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        EXPECT_NE(c->wait_for(kMsgGameState, kWait), nullptr);
        EXPECT_TRUE(c->send_join(team, 0, name));
        PlayerSpawnMsg spawn;
        EXPECT_TRUE(c->wait_for(spawn, kWait));
        clients_.push_back(std::move(c));
        g_clients.push_back(clients_.back().get());
        return *clients_.back();
    }

    json status() {
        auto r = http_->get("/status.json");
        if (!r || r->status != 200) return json();
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        return json::parse(r->body, nullptr, false);
    }

    int status_port_ = 0;
    std::unique_ptr<HttpClient> http_;
    std::vector<std::unique_ptr<GameClient>> clients_;
};

TEST_F(StatusE2E, JsonListsBothPlayersWithTeamsScoresAndPositions) {
    ServerProcess server(options());
    start(server);
    join(server, 0, "Alpha");
    join(server, 1, "Bravo");

    // Both on their teams: a snapshot may still show the second one joining.
    json doc;
    ASSERT_TRUE(eventually([&] {
        doc = status();
        // Snapshots come a few times a second: wait for one taken after both joins.
        return doc.is_object() && doc["players"].size() == 2 && doc["server"]["players"] == 2;
    })) << doc.dump();

    EXPECT_EQ(doc["server"]["name"], "Status Test");
    EXPECT_EQ(doc["server"]["mode"], "ctf");
    EXPECT_EQ(doc["server"]["players"], 2);
    EXPECT_EQ(doc["server"]["max_players"], 32);
    EXPECT_GE(doc["server"]["uptime_seconds"].get<double>(), 0.0);
    ASSERT_EQ(doc["teams"].size(), 2u);
    EXPECT_EQ(doc["teams"][0]["name"], "Team 1");
    EXPECT_EQ(doc["teams"][0]["colour"], "#0000c4");  // the default blue, green, red 196, 0, 0
    EXPECT_EQ(doc["teams"][1]["colour"], "#00c400");
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(doc["teams"][t]["score"], 0);
        EXPECT_EQ(doc["teams"][t]["players"], 1);
    }
    std::map<std::string, json> by_name;
    for (const json& p : doc["players"]) by_name[p["name"]] = p;
    ASSERT_EQ(by_name.count("Alpha"), 1u) << doc.dump();
    ASSERT_EQ(by_name.count("Bravo"), 1u) << doc.dump();
    EXPECT_EQ(by_name["Alpha"]["team"], 0);
    EXPECT_EQ(by_name["Bravo"]["team"], 1);
    for (const auto& [name, p] : by_name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p["score"], 0);
        EXPECT_EQ(p["kills"], 0);
        EXPECT_EQ(p["deaths"], 0);
        EXPECT_EQ(p["admin"], false);
        EXPECT_EQ(p["alive"], true);
        EXPECT_GE(p["ping_ms"].get<int>(), 0);
        EXPECT_GE(p["x"].get<double>(), 0.0);
        EXPECT_LT(p["x"].get<double>(), 512.0);
        EXPECT_GE(p["y"].get<double>(), 0.0);
        EXPECT_LT(p["y"].get<double>(), 512.0);
        EXPECT_GE(p["z"].get<double>(), -2.0);
        EXPECT_LT(p["z"].get<double>(), 64.0);
    }
    // Capture the flag: two intels lying in their own ends, two bases.
    ASSERT_EQ(doc["objectives"].size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const json& o = doc["objectives"][i];
        EXPECT_EQ(o["kind"], i < 2 ? "intel" : "base");
        EXPECT_EQ(o["team"], i % 2);
        const double x = o["x"];
        EXPECT_TRUE(i % 2 == 0 ? x < 128.0 : x >= 386.0) << o.dump();
    }
    EXPECT_EQ(doc["objectives"][0]["carrier"], -1);
    EXPECT_TRUE(doc["frames"]["last_minute"].contains("max_ms"));
    EXPECT_TRUE(doc["counters"].contains("joins"));

    // The game goes on: the snapshot keeps being renewed.
    const double up = doc["server"]["uptime_seconds"];
    ASSERT_TRUE(eventually([&] {
        json d = status();
        return d.is_object() && d["server"]["uptime_seconds"].get<double>() > up;
    }));

    // A player who leaves is gone from the next snapshot.
    clients_[1]->disconnect(2000);
    ASSERT_TRUE(eventually([&] {
        json d = status();
        return d.is_object() && d["players"].size() == 1 && d["players"][0]["name"] == "Alpha";
    }));
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(StatusE2E, MetricsArePrometheusTextAndTheMapIsA512Png) {
    ServerProcess server(options());
    start(server);
    join(server, 0, "Alpha");
    join(server, 1, "Bravo");

    std::string text;
    ASSERT_TRUE(eventually([&] {
        auto r = http_->get("/metrics");
        if (!r || r->status != 200) return false;
        text = r->body;
        double v = 0;
        return prometheus_value(text, "vxg_players{team=\"1\",name=\"Team 2\"}", v) && v == 1.0;
    })) << text;
    auto r = http_->get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    EXPECT_EQ(prometheus_text_fault(r->body), "") << r->body;
    double v = -1;
    EXPECT_TRUE(prometheus_value(r->body, "vxg_players{team=\"0\",name=\"Team 1\"}", v));
    EXPECT_EQ(v, 1.0);
    for (const char* name : {"vxg_joins_total", "vxg_kicks_total", "vxg_bans_total", "vxg_map_edits_total",
                             "vxg_received_bytes_total", "vxg_sent_bytes_total", "vxg_frame_work_seconds_count",
                             "vxg_frame_work_seconds_sum", "vxg_uptime_seconds"}) {
        EXPECT_TRUE(prometheus_value(r->body, name, v)) << name;
    }
    EXPECT_TRUE(prometheus_value(r->body, "vxg_frame_work_seconds_bucket{le=\"+Inf\"}", v));

    ASSERT_TRUE(eventually([&] {
        auto r = http_->get("/map.png");
        return r && r->status == 200;
    }));
    auto png = http_->get("/map.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decode_png_rgb(png->body, w, h, rgb));
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 512u);
    // A generated map has land and water: not one flat colour.
    bool varied = false;
    for (size_t i = 3; i < rgb.size() && !varied; i += 3) varied = std::memcmp(&rgb[i], &rgb[0], 3) != 0;
    EXPECT_TRUE(varied);

    // The same picture as the map tool draws from the saved map.
    const std::string drawn = server.folder() + "/tool.png";
    const std::string cmd = std::string(VXG_BINARY_DIR) + "/tools/map/vxg-map render " + server.folder() +
                            "/vxl/lastgen.vxl " + drawn + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> tool_rgb;
    ASSERT_TRUE(decode_png_rgb(server.read_file("tool.png"), w, h, tool_rgb));
    EXPECT_TRUE(tool_rgb == rgb) << "the page's map differs from vxg-map render";

    // The page itself is one HTML document with no outside references.
    auto page = http_->get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// A player digs; the picture that /map.png serves follows within its
// redraw interval, and only around the dug columns.
TEST_F(StatusE2E, MapPictureFollowsADigByAPlayer) {
    ServerProcess server(options());
    start(server);
    GameClient& alpha = join(server, 0, "Alpha");
    ASSERT_TRUE(alpha.map().complete()) << alpha.map().error;

    json doc;
    ASSERT_TRUE(eventually([&] {
        doc = status();
        return doc.is_object() && doc["map"]["version"].get<int>() >= 1;
    })) << doc.dump();
    const int version = doc["map"]["version"];
    auto first = http_->get("/map.png");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> before;
    ASSERT_TRUE(decode_png_rgb(first->body, w, h, before));

    // A 4 x 4 patch of land: its top voxels are dug with the block tool,
    // which the server takes at any distance, in two bursts of 8 so that the
    // flood rule (the 12th in a burst kicks) lets them all through.
    auto world = std::make_unique<World>();
    const std::vector<uint8_t>& image = alpha.map().image;
    ASSERT_TRUE(world_from_image(*world, image.data(), image.size()));
    int px = -1, py = -1;
    for (int y = 200; y < 320 && px < 0; y += 4)
        for (int x = 200; x < 320 && px < 0; x += 4) {
            bool land = true;
            for (int dy = 0; dy < 4 && land; ++dy)
                for (int dx = 0; dx < 4 && land; ++dx) land = floor_height(*world, x + dx, y + dy) < 60;
            if (land) px = x, py = y;
        }
    ASSERT_GE(px, 0) << "no land in the middle of the map";
    ASSERT_TRUE(alpha.send_tool(1));
    size_t sent = 0;
    for (int dy = 0; dy < 4; ++dy) {
        if (dy == 2) {
            // The server relays what it applied; then the flood count decays.
            ASSERT_TRUE(eventually([&] { return alpha.count(kMsgBlockAction) >= sent; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        }
        for (int dx = 0; dx < 4; ++dx) {
            ASSERT_TRUE(alpha.send_block_action(1, px + dx, py + dy, floor_height(*world, px + dx, py + dy)));
            ++sent;
        }
    }
    ASSERT_TRUE(eventually([&] { return alpha.count(kMsgBlockAction) >= sent; })) << alpha.count(kMsgBlockAction);

    // Redrawn at most every 10 s: wait for a new version, then compare.
    ASSERT_TRUE(eventually(
        [&] {
            doc = status();
            return doc.is_object() && doc["map"]["version"].get<int>() > version;
        },
        3 * kWait))
        << doc.dump();
    auto second = http_->get("/map.png");
    ASSERT_TRUE(second);
    ASSERT_EQ(second->status, 200);
    std::vector<uint8_t> after;
    ASSERT_TRUE(decode_png_rgb(second->body, w, h, after));
    ASSERT_EQ(before.size(), after.size());
    size_t changed = 0;
    for (uint32_t i = 0; i < 512u * 512u; ++i) {
        const int x = static_cast<int>(i % 512), y = static_cast<int>(i / 512);
        if (std::memcmp(&before[3 * i], &after[3 * i], 3) == 0) continue;
        ++changed;
        EXPECT_TRUE(x >= px - 1 && x <= px + 4 && y >= py - 1 && y <= py + 4) << x << "," << y;
    }
    EXPECT_GT(changed, 0u);
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// Oversized requests and clients that never send are turned away on the
// HTTP threads; meanwhile the game thread keeps serving players.
TEST_F(StatusE2E, HostileClientsAreRefusedWithoutEffectOnTheGame) {
    ServerProcess server(options());
    start(server);
    GameClient& alpha = join(server, 0, "Alpha");

    // Alpha is served on a thread of its own while the hostile clients do
    // their worst, so that the times it receives WorldUpdates at are the
    // server's cadence and not this thread's waits.
    g_clients.clear();
    std::atomic<bool> stop_alpha{false};
    const double window_start = alpha.now();
    std::thread alpha_pump([&] {
        while (!stop_alpha) alpha.pump(5);
    });
    struct JoinOnExit {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~JoinOnExit() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } join_pump{stop_alpha, alpha_pump};

    // Connections that never send a byte, more than the HTTP threads serve.
    std::vector<int> silent;
    for (int i = 0; i < 12; ++i) {
        int fd = connect_tcp(status_port_);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }

    // One huge header block, one oversized body, one forbidden method.
    struct Case {
        const char* what;
        std::string request;
        std::vector<std::string> answers;  // acceptable status lines
    };
    std::vector<Case> cases;
    {
        std::string many = "GET /status.json HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 200; ++i) many += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
        cases.push_back({"headers of 20 kB", many + "\r\n", {"HTTP/1.1 431", "HTTP/1.1 400"}});
        cases.push_back({"one header line of 64 kB",
                         "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(65536, 'b') + "\r\n\r\n",
                         {"HTTP/1.1 400", "HTTP/1.1 431"}});
        cases.push_back({"a body of 1 MB",
                         "GET /status.json HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
                             std::string(1048576, 'c'),
                         {"HTTP/1.1 413", "HTTP/1.1 431", "HTTP/1.1 400"}});
        cases.push_back({"a POST", "POST /status.json HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
                         {"HTTP/1.1 405"}});
    }
    std::vector<std::thread> senders;
    std::vector<std::string> replies(cases.size());
    std::vector<int> closed(cases.size(), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        senders.emplace_back([&, i] {
            int fd = connect_tcp(status_port_);
            if (fd < 0) return;
            // The server may answer and close before everything is sent.
            ::send(fd, cases[i].request.data(), cases[i].request.size(), MSG_NOSIGNAL);
            shutdown(fd, SHUT_WR);
            closed[i] = wait_closed(fd, kWait, replies[i]) ? 1 : 0;
            close(fd);
        });
    }

    // While all that is going on, a second player joins.
    GameClient& bravo = join(server, 1, "Bravo");
    EXPECT_EQ(bravo.own_id() >= 0, true);

    std::atomic<int> finished{0};
    std::thread closer([&] {
        for (auto& t : senders) t.join();
        finished = 1;
    });
    ASSERT_TRUE(eventually([&] { return finished == 1; }, 3 * kWait));
    closer.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(closed[i]) << "the server kept the connection open";
        bool refused = false;
        for (const std::string& a : cases[i].answers) refused = refused || replies[i].rfind(a, 0) == 0;
        // A connection reset before the answer also refuses the request.
        EXPECT_TRUE(refused || replies[i].empty()) << replies[i].substr(0, 80);
    }

    // The silent connections are dropped after the read time-out.
    std::vector<std::atomic<int>> silent_closed(silent.size());
    std::thread watcher([&] {
        for (size_t i = 0; i < silent.size(); ++i) {
            std::string got;
            silent_closed[i] = wait_closed(silent[i], 2 * kWait, got) && got.empty() ? 1 : 2;
        }
    });
    ASSERT_TRUE(eventually([&] { return silent_closed.back() != 0; }, 3 * kWait));
    watcher.join();
    for (size_t i = 0; i < silent.size(); ++i) {
        EXPECT_EQ(silent_closed[i], 1) << "silent connection " << i;
        close(silent[i]);
    }
    stop_alpha = true;
    alpha_pump.join();
    const double window_end = alpha.now();
    g_clients.insert(g_clients.begin(), &alpha);

    // All along Alpha kept getting WorldUpdates at about the usual rate (one
    // every 0.1 s): at least 5 a second on average, and never a silence as
    // long as the HTTP read time-out (2 s), which a game thread waiting for a
    // hostile client would show; a loaded machine alone has caused 1.6 s.
    // The window lasts at least the HTTP read time-out.
    std::vector<double> times;
    for (const Received& r : alpha.received())
        if (r.id == kMsgWorldUpdate && r.time >= window_start && r.time <= window_end) times.push_back(r.time);
    const double window = window_end - window_start;
    ASSERT_GT(window, 1.0);
    EXPECT_GE(static_cast<double>(times.size()) / window, 5.0) << times.size() << " in " << window << " s";
    double gap = times.empty() ? window : times.front() - window_start;
    for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    if (!times.empty()) gap = std::max(gap, window_end - times.back());
    EXPECT_LT(gap, 1.9) << "longest silence in " << window << " s";

    // And it saw the new player's spawn.
    PlayerSpawnMsg seen;
    EXPECT_TRUE(alpha.wait_for(seen, kWait));
    EXPECT_STREQ(seen.name, "Bravo");
    // And the page answers again, with both players.
    json doc;
    ASSERT_TRUE(eventually([&] {
        doc = status();
        return doc.is_object() && doc["players"].size() == 2;
    })) << doc.dump();
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// Listening sockets (TCP) owned by a process, from /proc.
int listening_tcp_sockets(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        const std::string target = std::filesystem::read_symlink(e.path(), ec2).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::FILE* f = std::fopen(table, "r");
        if (f == nullptr) continue;
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char state[8] = {};
            unsigned long inode = 0;
            if (std::sscanf(line, " %*s %*s %*s %7s %*s %*s %*s %*s %*s %lu", state, &inode) == 2 &&
                std::string(state) == "0A" && inodes.count(std::to_string(inode)))
                ++count;
        }
        std::fclose(f);
    }
    return count;
}

TEST_F(StatusE2E, StatusPortZeroOpensNothing) {
    ServerOptions o;
    o.config = {{"statusport", "0"}};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.wait_for_output("The game host is up.", kWait)) << server.read_stdout();
    GameClient& c = join(server, 0, "Alpha");
    EXPECT_GE(c.own_id(), 0);
    EXPECT_EQ(listening_tcp_sockets(server.pid()), 0);
    EXPECT_EQ(server.read_stdout().find("Status page"), std::string::npos);

    // The same check sees the socket when the page is on.
    ServerProcess with_page(options());
    start(with_page);
    EXPECT_EQ(listening_tcp_sockets(with_page.pid()), 1);

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
    ASSERT_TRUE(with_page.type_line("quit"));
    EXPECT_EQ(with_page.wait_exit(), 0);
}

// A status port that is taken leaves the game running without the page.
TEST_F(StatusE2E, TakenStatusPortIsReportedAndTheGameRunsOn) {
    const int port = free_tcp_port();
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    ServerOptions o;
    o.config = {{"statusport", std::to_string(port)}};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error();
    EXPECT_TRUE(server.wait_for_output("cannot listen on 127.0.0.1 port " + std::to_string(port), kWait))
        << server.read_stdout();
    GameClient& c = join(server, 0, "Alpha");
    EXPECT_GE(c.own_id(), 0);
    close(holder);
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
