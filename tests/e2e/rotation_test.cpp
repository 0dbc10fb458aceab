// The map rotation against the real program: a player carries the enemy
// intel home, the cap limit of 1 wins the round, and the rotation's next map
// comes through the scheduled reload that the console's map uses, to every
// client; a second win wraps around to the first map.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "client/bot_play.h"
#include "client/client.h"
#include "support/server_process.h"
#include "support/server_text.h"
#include "support/test_map.h"
#include "world/world.h"

namespace {

constexpr int kWait = kTestDeadlineMs;

// A flat map whose ground is at z = `top`, saved to `path`; the world is kept
// for walking over it.
std::unique_ptr<World> flat_map(int top, const std::string& path) {
    auto w = std::make_unique<World>();
    build_test_map(*w, [top](int, int) { return top; });
    EXPECT_EQ(map_save(*w, path.c_str()), 1) << path;
    return w;
}

bool eventually(const std::function<bool()>& done, const std::vector<GameClient*>& clients) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        for (GameClient* c : clients) c->pump(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A line on the server's output, while the clients keep their connections
// serviced (a client silent for long is timed out by the server).
bool output_shows(const ServerProcess& server, const std::string& text, const std::vector<GameClient*>& clients) {
    return eventually([&] { return server.read_stdout().find(text) != std::string::npos; }, clients);
}

// Where the client was last told the objectives are: the newest game state,
// then every objective update after it.
struct Objectives {
    Vec3 at[4];
};
bool objectives_seen(const GameClient& c, Objectives& out) {
    const auto& r = c.received();
    size_t from = r.size();
    for (size_t i = r.size(); i-- > 0;)
        if (r[i].id == kMsgGameState) {
            from = i;
            break;
        }
    if (from == r.size()) return false;
    GameStateMsg state;
    if (!read_message(r[from].bytes.data(), r[from].bytes.size(), state) || state.game_mode != 0) return false;
    out.at[0] = state.ctf.intel[0];
    out.at[1] = state.ctf.intel[1];
    out.at[2] = state.ctf.base[0];
    out.at[3] = state.ctf.base[1];
    for (size_t i = from + 1; i < r.size(); ++i) {
        ObjectiveUpdateMsg u;
        if (r[i].id == kMsgObjectiveUpdate && read_message(r[i].bytes.data(), r[i].bytes.size(), u) && u.index < 4)
            out.at[u.index] = u.pos;
    }
    return true;
}

bool latest_position(const GameClient& c, int id, Vec3& out) {
    const auto& r = c.received();
    for (auto it = r.rbegin(); it != r.rend(); ++it) {
        WorldUpdateMsg w;
        if (it->id == kMsgWorldUpdate && read_message(it->bytes.data(), it->bytes.size(), w)) {
            out = w.pos[id];
            return true;
        }
    }
    return false;
}

// Player `me` of team 0 walks to team 1's intel, takes it, and carries it to
// his base. Each walk is a burst of position reports a short step apart;
// it is sent again from where the server has him only when many world
// updates later he is still not there (a burst the server took only in part).
bool score_a_capture(GameClient& c, int me, const World& w, const std::vector<GameClient*>& all) {
    const size_t pickups = c.count(kMsgIntelPickup);
    const size_t captures = c.count(kMsgIntelCapture);
    size_t walked_at = 0;
    bool walked = false;
    return eventually(
        [&] {
            if (c.count(kMsgIntelCapture) > captures) return true;
            const bool carrying = c.count(kMsgIntelPickup) > pickups;
            Objectives o;
            Vec3 at;
            if (!objectives_seen(c, o) || !latest_position(c, me, at)) return false;
            if (walked && c.count(kMsgWorldUpdate) < walked_at + 20) return false;
            const Vec3 target = carrying ? o.at[2] : o.at[1];
            bot_walk_reports(w, at, target.x, target.y, [&](Vec3 next) { c.send_position(next); });
            walked = true;
            walked_at = c.count(kMsgWorldUpdate);
            return false;
        },
        all);
}

class RotationE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }
};

// The player's own id from his spawn after a join request.
int join_game(GameClient& c, const char* name, int team) {
    const size_t before = c.received().size();
    if (!c.send_join(team, 0, name)) return -1;
    int id = -1;
    eventually(
        [&] {
            const auto& r = c.received();
            for (size_t i = before; i < r.size(); ++i) {
                PlayerSpawnMsg m;
                if (r[i].id == kMsgPlayerSpawn && read_message(r[i].bytes.data(), r[i].bytes.size(), m) &&
                    std::string(m.name, strnlen(m.name, sizeof m.name)) == name) {
                    id = m.player_id;
                    return true;
                }
            }
            return false;
        },
        {&c});
    return id;
}

TEST_F(RotationE2E, AWonRoundMovesToTheNextMapOfTheRotationAndWrapsAround) {
    const std::string base = ::testing::TempDir() + "vxg_rotation_e2e_" + std::to_string(getpid());
    auto flat = flat_map(12, base + "_flat.vxl");
    auto arena = flat_map(20, base + "_arena.vxl");
    ServerOptions o;
    o.config = {{"map", "flat"},      {"rotation", "flat, arena"}, {"gamemode", "ctf"},
                {"caplimit", "1"},    {"fairplay", "off"},         {"seed", "5"}};
    o.maps = {{base + "_flat.vxl", "flat.vxl"}, {base + "_arena.vxl", "arena.vxl"}};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error();
    std::remove((base + "_flat.vxl").c_str());
    std::remove((base + "_arena.vxl").c_str());
    ASSERT_TRUE(server.wait_for_output(text_of(server, 83), kWait)) << server.read_stdout();

    GameClient alpha, bravo;
    const std::vector<GameClient*> both = {&alpha, &bravo};
    for (GameClient* c : both) {
        ASSERT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        ASSERT_NE(c->wait_for(kMsgGameState, kWait), nullptr);
    }
    const int me = join_game(alpha, "Alpha", 0);
    ASSERT_GE(me, 0);
    ASSERT_GE(join_game(bravo, "Bravo", 1), 0);
    ASSERT_TRUE(server.type_line("rotation"));
    ASSERT_TRUE(output_shows(server, text_of(server, 177, "flat, arena"), both));
    ASSERT_TRUE(output_shows(server, text_of(server, 176, "arena"), both));

    // The capture that reaches the limit wins the round, and the win brings
    // the next map, announced as the console's map announces it.
    ASSERT_TRUE(score_a_capture(alpha, me, *flat, both)) << server.read_stdout();
    IntelCaptureMsg won;
    ASSERT_TRUE(alpha.wait_for(won, kWait));
    EXPECT_EQ(won.player_id, me);
    EXPECT_EQ(won.wins, 1);
    ASSERT_TRUE(output_shows(server, text_of(server, 42, "vxl/arena.vxl", 10), both)) << server.read_stdout();
    const size_t transfers[2] = {alpha.count(kMsgMapStart), bravo.count(kMsgMapStart)};
    for (GameClient* c : both) {
        MapChangeMsg change;
        ASSERT_TRUE(c->wait_for(change, kWait));
        EXPECT_EQ(std::string(change.path), "vxl/arena.vxl");
        EXPECT_EQ(change.seconds, 10);
    }
    ASSERT_TRUE(output_shows(server, text_of(server, 46), both)) << server.read_stdout();

    // Every client is sent the new map.
    const std::string arena_bytes = server.read_file("vxl/arena.vxl");
    ASSERT_FALSE(arena_bytes.empty());
    ASSERT_TRUE(eventually(
        [&] {
            for (size_t i = 0; i < both.size(); ++i)
                if (both[i]->count(kMsgMapStart) <= transfers[i] || !both[i]->map().complete()) return false;
            return true;
        },
        both))
        << "map transfers " << alpha.count(kMsgMapStart) << ", " << bravo.count(kMsgMapStart) << "; "
        << alpha.map().error << " " << bravo.map().error;
    for (GameClient* c : both)
        EXPECT_TRUE(std::string(c->map().image.begin(), c->map().image.end()) == arena_bytes);

    // The console and the chat now name the map after it: the first again.
    ASSERT_TRUE(server.type_line("rotation"));
    ASSERT_TRUE(output_shows(server, text_of(server, 176, "flat"), both));
    bravo.clear_received();
    ASSERT_TRUE(bravo.send_chat(1, "/nextmap"));
    ChatMessageMsg next;
    ASSERT_TRUE(bravo.wait_for(next, kWait));
    EXPECT_EQ(std::string(next.text), text_of(server, 176, "flat"));

    // A second won round, on the new map, wraps around to the first.
    ASSERT_EQ(join_game(alpha, "Alpha", 0), me);
    ASSERT_TRUE(score_a_capture(alpha, me, *arena, both)) << server.read_stdout();
    ASSERT_TRUE(output_shows(server, text_of(server, 42, "vxl/flat.vxl", 10), both)) << server.read_stdout();
    MapChangeMsg back;
    ASSERT_TRUE(bravo.wait_for(back, kWait));
    EXPECT_EQ(std::string(back.path), "vxl/flat.vxl");

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
