// Edits end to end: clients dig and build a sequence that cuts a piece
// loose; a client that joins afterwards gets the same world that every
// earlier client holds after applying the relayed actions, and the same
// world the edits make on the original map. Also: both game modes can be
// played from a fresh start.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/client_world.h"
#include "support/server_process.h"

namespace {

constexpr int kWait = kTestDeadlineMs;

struct Edit {
    int who;  // client index
    uint8_t kind;
    int32_t x, y, z;
};

class BuildingE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    // The server may still be making its map: try until it answers.
    static std::unique_ptr<GameClient> connect(ServerProcess& server) {
        for (int attempt = 0; attempt < 12; ++attempt) {
            auto c = std::make_unique<GameClient>();
            EXPECT_TRUE(c->ok()) << c->error();
            if (c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), 5000)) return c;
            if (!server.running()) break;
        }
        ADD_FAILURE() << "no connection";
        return std::make_unique<GameClient>();
    }

    static std::unique_ptr<GameClient> join(ServerProcess& server, int team, const char* name,
                                            PlayerSpawnMsg* spawned = nullptr, int weapon = 0) {
        auto c = connect(server);
        EXPECT_NE(c->wait_for(kMsgGameState, kWait), nullptr);
        EXPECT_TRUE(c->map().complete()) << c->map().error;
        c->send_join(team, weapon, name);
        PlayerSpawnMsg spawn;
        while (c->wait_for(spawn, kWait)) {
            if (spawn.player_id == c->own_id()) break;
        }
        EXPECT_EQ(spawn.player_id, c->own_id());
        if (spawned != nullptr) *spawned = spawn;
        return c;
    }

    // Relayed block actions the client has received, in order.
    static std::vector<BlockActionMsg> relayed(const GameClient& c) {
        std::vector<BlockActionMsg> out;
        for (const Received& r : c.received()) {
            if (r.id != kMsgBlockAction) continue;
            BlockActionMsg m;
            EXPECT_TRUE(read_message(r.bytes.data(), r.bytes.size(), m));
            out.push_back(m);
        }
        return out;
    }

    static bool wait_for_count(GameClient& c, uint8_t id, size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (c.count(id) < n && std::chrono::steady_clock::now() < end) c.pump(10);
        return c.count(id) >= n;
    }

    // A 6 x 3 stretch of equal ground, well inside the map, with room above.
    static bool find_flat(const World& w, int& fx, int& fy, int& h) {
        for (int y = 150; y < 360; ++y) {
            for (int x = 150; x < 360; ++x) {
                const int top = floor_height(w, x, y);
                if (top < 12 || top >= 62) continue;
                bool flat = true;
                for (int dy = -2; dy <= 2 && flat; ++dy)
                    for (int dx = -2; dx <= 6 && flat; ++dx) flat = floor_height(w, x + dx, y + dy) == top;
                if (flat) {
                    fx = x;
                    fy = y;
                    h = top;
                    return true;
                }
            }
        }
        return false;
    }

    // Columns whose solid voxels differ, as (x, y) indices.
    static std::vector<int> geometry_differences(const World& a, const World& b) {
        std::vector<int> out;
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 512; ++x) {
                for (int z = 0; z < 64; ++z) {
                    if (is_solid_in_map(a, x, y, z) != is_solid_in_map(b, x, y, z)) {
                        out.push_back(x + 512 * y);
                        break;
                    }
                }
            }
        }
        return out;
    }

    static std::unique_ptr<World> load(const std::vector<uint8_t>& image) {
        auto w = std::make_unique<World>();
        EXPECT_TRUE(world_from_image(*w, image.data(), image.size()));
        return w;
    }

    static std::unique_ptr<World> replay(const std::vector<uint8_t>& image, const std::vector<BlockActionMsg>& actions) {
        auto w = load(image);
        for (const BlockActionMsg& m : actions) {
            apply_block_action(*w, m, 0x7F7F7F);
            world_maintain(*w);
        }
        return w;
    }
};

TEST_F(BuildingE2E, LateJoinerGetsTheWorldThatTheRelayedEditsMake) {
    ServerOptions options;
    options.config.push_back({"seed", "31337"});
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.error();

    auto a = join(server, 0, "Digger");
    auto b = join(server, 1, "Builder");
    ASSERT_FALSE(HasFatalFailure());
    // The block tool digs at any distance (a dig with the weapon needs a
    // shot and lies within its reach); its actions count against the flood
    // rule, and the eleven below stay under it.
    ASSERT_TRUE(a->send_tool(1));
    const std::vector<uint8_t> original = a->map().image;
    auto start = load(original);
    int x = 0, y = 0, h = 0;
    ASSERT_TRUE(find_flat(*start, x, y, h));

    // A tower of four with an arm of three at its top; then the tower's foot
    // is dug away, so tower and arm float and the server deletes them. A
    // stack dug into the ground beside, a block by the other client, and two
    // actions the server must not apply.
    const std::vector<Edit> edits = {
        {0, 0, x, y, h - 1},     {0, 0, x, y, h - 2},     {0, 0, x, y, h - 3},     {0, 0, x, y, h - 4},
        {0, 0, x + 1, y, h - 4}, {0, 0, x + 2, y, h - 4}, {0, 0, x + 3, y, h - 4}, {1, 0, x + 4, y - 1, h - 1},
        {0, 1, x, y, h - 1},     {0, 2, x + 2, y + 1, h + 1},
    };
    const std::vector<Edit> refused = {{0, 3, x, y + 1, h}, {1, 0, x, y, 63}};
    GameClient* clients[2] = {a.get(), b.get()};
    size_t applied = 0;
    for (const Edit& e : edits) {
        ASSERT_TRUE(clients[e.who]->send_block_action(e.kind, e.x, e.y, e.z));
        ++applied;
        // One at a time, so every world deletes floating parts at the same point.
        ASSERT_TRUE(wait_for_count(*clients[e.who], kMsgBlockAction, applied));
    }
    for (const Edit& e : refused) ASSERT_TRUE(clients[e.who]->send_block_action(e.kind, e.x, e.y, e.z));
    // A chat line after them marks the end of what the server handled.
    ASSERT_TRUE(a->send_chat(1, "done"));
    ASSERT_TRUE(wait_for_count(*a, kMsgChatMessage, 1));
    ASSERT_TRUE(wait_for_count(*b, kMsgChatMessage, 1));
    ASSERT_EQ(a->count(kMsgBlockAction), edits.size());
    ASSERT_EQ(b->count(kMsgBlockAction), edits.size());

    // Every earlier client saw the same actions, with the sender's id.
    const auto seen_a = relayed(*a);
    const auto seen_b = relayed(*b);
    for (size_t i = 0; i < edits.size(); ++i) {
        const GameClient* sender = clients[edits[i].who];
        for (const auto* seen : {&seen_a, &seen_b}) {
            EXPECT_EQ((*seen)[i].player_id, sender->own_id()) << i;
            EXPECT_EQ((*seen)[i].kind, edits[i].kind) << i;
            EXPECT_EQ((*seen)[i].x, edits[i].x) << i;
            EXPECT_EQ((*seen)[i].z, edits[i].z) << i;
        }
    }

    auto late = connect(server);
    ASSERT_NE(late->wait_for(kMsgGameState, kWait), nullptr);
    ASSERT_TRUE(late->map().complete()) << late->map().error;
    auto joined_late = load(late->map().image);

    // The same edits on the original map, done here.
    std::vector<BlockActionMsg> own;
    for (const Edit& e : edits) {
        BlockActionMsg m;
        m.kind = e.kind;
        m.x = e.x;
        m.y = e.y;
        m.z = e.z;
        own.push_back(m);
    }
    auto expected = replay(original, own);
    auto held_by_a = replay(original, seen_a);
    auto held_by_b = replay(original, seen_b);

    EXPECT_TRUE(geometry_differences(*joined_late, *expected).empty());
    EXPECT_TRUE(geometry_differences(*joined_late, *held_by_a).empty());
    EXPECT_TRUE(geometry_differences(*joined_late, *held_by_b).empty());

    // The piece cut loose is gone, the pit is dug, the other block stands.
    for (int z = h - 4; z <= h - 1; ++z) EXPECT_FALSE(is_solid_in_map(*joined_late, x, y, z)) << z;
    for (int dx = 1; dx <= 3; ++dx) EXPECT_FALSE(is_solid_in_map(*joined_late, x + dx, y, h - 4)) << dx;
    for (int z = h; z <= h + 2; ++z) EXPECT_FALSE(is_solid_in_map(*joined_late, x + 2, y + 1, z)) << z;
    EXPECT_TRUE(is_solid_in_map(*joined_late, x + 2, y + 1, h + 3));
    EXPECT_TRUE(is_solid_in_map(*joined_late, x + 4, y - 1, h - 1));
    EXPECT_TRUE(is_solid_in_map(*joined_late, x, y + 1, h));  // kind 3 was refused

    // Columns away from the edits keep their bytes, colours included.
    std::set<int> near_edits;
    for (const Edit& e : edits)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) near_edits.insert(e.x + dx + 512 * (e.y + dy));
    int changed = 0;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        const uint8_t* was = column_data(*start, i);
        const uint8_t* now = column_data(*joined_late, i);
        const int size = column_size(was);
        if (size == column_size(now) && std::memcmp(was, now, static_cast<size_t>(size)) == 0) continue;
        ++changed;
        EXPECT_TRUE(near_edits.count(static_cast<int>(i)) == 1) << "column " << i % 512 << ", " << i / 512;
    }
    EXPECT_GT(changed, 0);

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(BuildingE2E, TerritoryControlIsPlayableFromStartUp) {
    ServerOptions options;
    options.config.push_back({"gamemode", "tc"});
    options.config.push_back({"seed", "4242"});
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.error();

    auto a = connect(server);
    ASSERT_TRUE(a->connected());
    GameStateMsg state;
    ASSERT_TRUE(a->wait_for(state, kWait));
    EXPECT_EQ(state.game_mode, 1);
    ASSERT_GE(state.tc.count, 3u);
    ASSERT_LE(state.tc.count, 7u);
    std::vector<int> owned;
    for (uint32_t i = 0; i < state.tc.count; ++i)
        if (state.tc.territory[i].owner == 1) owned.push_back(static_cast<int>(i));
    ASSERT_FALSE(owned.empty());

    ASSERT_TRUE(a->send_join(1, 2, "Holder"));
    PlayerSpawnMsg spawn;
    ASSERT_TRUE(a->wait_for(spawn, kWait));
    EXPECT_EQ(spawn.team, 1);
    // Inside the area around one of the team's territories.
    bool near_own = false;
    for (int i : owned) {
        const Vec3 t = state.tc.territory[i].pos;
        near_own = near_own || (spawn.pos.x >= t.x - 33.0f && spawn.pos.x < t.x + 33.0f &&
                                spawn.pos.y >= t.y - 33.0f && spawn.pos.y < t.y + 33.0f);
    }
    EXPECT_TRUE(near_own) << spawn.pos.x << ", " << spawn.pos.y;

    // A team change kills at once (kind 5) and the respawn is 8 s later.
    ASSERT_TRUE(a->send_team_change(0));
    KillNoticeMsg kill;
    ASSERT_TRUE(a->wait_for(kill, kWait));
    EXPECT_EQ(kill.victim, spawn.player_id);
    EXPECT_EQ(kill.kind, 5);
    EXPECT_EQ(kill.respawn_delay, 8);
    PlayerSpawnMsg again;
    ASSERT_TRUE(a->wait_for(again, kWait));
    EXPECT_EQ(again.team, 0);

    // Team chat comes back to the sender.
    ASSERT_TRUE(a->send_chat(2, "to my team"));
    ChatMessageMsg line;
    ASSERT_TRUE(a->wait_for(line, kWait));
    EXPECT_STREQ(line.text, "to my team");
    EXPECT_EQ(line.player_id, spawn.player_id);

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace

// The digger: weapon drawn, thousands of digs around him. Without the fire
// key none is made; with it (the shotgun: 8 pellets a shell) no more than
// its shots pay for. The server stays up and a newcomer gets the map.
TEST_F(BuildingE2E, WeaponDigsAreBoundedByTheShotsFired) {
    ServerOptions options;
    options.config.push_back({"seed", "4242"});
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.error();
    PlayerSpawnMsg spawn;
    auto a = join(server, 0, "Digger", &spawn, 2);
    ASSERT_FALSE(HasFatalFailure());
    auto world = load(a->map().image);
    const int cx = static_cast<int>(spawn.pos.x);
    const int cy = static_cast<int>(spawn.pos.y);
    int k = 0;
    auto burst = [&](int n) {
        for (int i = 0; i < n; ++i, ++k) {
            const int x = std::clamp(cx - 30 + (k % 60), 0, 511);
            const int y = std::clamp(cy - 30 + (k / 60) % 60, 0, 511);
            const int z = std::min(floor_height(*world, x, y) + 1 + 2 * ((k / 3600) % 8), 61);
            ASSERT_TRUE(a->send_block_action(1, x, y, z));
        }
    };
    auto marker = [&](int n) {  // a chat line marks the end of what the server handled
        ASSERT_TRUE(a->send_chat(1, "mark"));
        ASSERT_TRUE(wait_for_count(*a, kMsgChatMessage, static_cast<size_t>(n)));
    };
    burst(3000);
    marker(1);
    EXPECT_EQ(a->count(kMsgBlockAction), 0u);

    // Fire held for about three seconds: the first shell at once, then one a
    // second, each paying for 8 digs.
    ASSERT_TRUE(a->send_input(kKeyFire));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3000)) {
        burst(100);
        a->pump(10);
    }
    ASSERT_TRUE(a->send_input(0));
    marker(2);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t made = a->count(kMsgBlockAction);
    EXPECT_GE(made, 8u);
    EXPECT_LE(made, static_cast<size_t>(8 * (2 + seconds)));  // the due shell, one a second, and 50 ms early
    EXPECT_TRUE(server.running());

    auto late = connect(server);
    ASSERT_NE(late->wait_for(kMsgGameState, kWait), nullptr);
    EXPECT_TRUE(late->map().complete()) << late->map().error;
}
