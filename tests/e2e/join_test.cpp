// The join as a real client sees it: refusals, the map transfer, the players
// already there, the game state, the spawn, and packets that must change
// nothing. Each test runs the real program on a port of its own.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/server.h"
#include "core/texts.h"
#include "net/map_transfer.h"
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

constexpr uint32_t kSeed = 424242;
constexpr int kWait = kTestDeadlineMs;

class JoinE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    // Starts the server and waits until its game host is up (text 83).
    static void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        const std::string host_up = text_of(server, 83);
        if (!host_up.empty()) {
            ASSERT_TRUE(server.wait_for_output(host_up, kWait)) << server.read_stdout() << server.read_stderr();
        }
    }

    // A catalogue text as the server's language file words it.
    static std::string text_of(const ServerProcess& server, int id) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr || chdir(server.folder().c_str()) != 0) return {};
        Texts texts;
        load_language(texts, "VxgLang", 0);
        std::string text = get_text(texts, id);
        free_language(texts);
        if (chdir(cwd) != 0) return {};
        return text;
    }

    static std::unique_ptr<GameClient> connect(ServerProcess& server, uint32_t checksum) {
        auto c = std::make_unique<GameClient>();
        EXPECT_TRUE(c->ok()) << c->error();
        c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), checksum, kWait);
        return c;
    }

    // The map as the server holds it: start-up's own steps replayed with the
    // same seed (loading draws the shared generator for exposed colours, so
    // a load of the saved file alone would colour differently).
    static std::vector<uint8_t> server_map(uint32_t seed) {
        auto world = std::make_unique<World>();
        rng_seed(world->rng, seed);
        map_generate(*world, seed);
        const std::string saved = ::testing::TempDir() + "vxg_join_e2e_map_" + std::to_string(getpid()) + ".vxl";
        EXPECT_EQ(map_save(*world, saved.c_str()), 1);
        std::FILE* f = std::fopen(saved.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        EXPECT_EQ(map_read_file(*world, f), 1);
        std::remove(saved.c_str());
        map_index_columns(*world);
        world_init(*world);
        std::vector<uint8_t> image(kMapBufferSize);
        image.resize(map_serialise(*world, image.data(), image.size()));
        return image;
    }

    // Ids of everything received, in order.
    static std::vector<int> ids(const GameClient& c) {
        std::vector<int> out;
        for (const Received& r : c.received()) out.push_back(r.id);
        return out;
    }
};

TEST_F(JoinE2E, BannedAddressIsRefusedWith98EvenWithAWrongClient) {
    ServerOptions options;
    options.files.push_back({"banlist.txt", "# operator's list\r\n  127.0.0.1\t# every local client\r\n"});
    ServerProcess server(options);
    start(server);
    for (uint32_t checksum : {server.client_checksum(), server.client_checksum() + 1}) {
        auto c = connect(server, checksum);
        ASSERT_TRUE(c->wait_for_disconnect(kWait));
        EXPECT_EQ(c->disconnect_data(), 98u);
        EXPECT_EQ(c->count(kMsgMapStart), 0u);
    }
}

TEST_F(JoinE2E, MapPlayersStateSpawnAndIgnoredPackets) {
    ServerOptions options;
    options.config.push_back({"seed", std::to_string(kSeed)});
    ServerProcess server(options);
    start(server);

    // A wrong client is refused with 97.
    {
        auto wrong = connect(server, server.client_checksum() ^ 1u);
        ASSERT_TRUE(wrong->wait_for_disconnect(kWait));
        EXPECT_EQ(wrong->disconnect_data(), 97u);
    }

    // Made before any client connects: a client that is not pumped for
    // seconds (making a map on a busy machine) is timed out by the server.
    const std::vector<uint8_t> expected = server_map(kSeed);
    ASSERT_FALSE(expected.empty());

    // The first client: the whole map, then its game state.
    auto first = connect(server, server.client_checksum());
    ASSERT_TRUE(first->connected());
    GameStateMsg state;
    ASSERT_TRUE(first->wait_for(state, kWait));
    EXPECT_EQ(state.player_id, 0);
    EXPECT_EQ(state.game_mode, 0);
    const MapAssembly& map = first->map();
    ASSERT_TRUE(map.complete()) << map.error;
    EXPECT_EQ(map.compressed.size(), map.announced);
    EXPECT_EQ(map.chunks, (map.announced + 1022) / 1023);
    EXPECT_EQ(map.image.size(), expected.size());
    EXPECT_TRUE(map.image == expected) << "the transferred map differs from the server's";
    {
        const std::vector<int> got = ids(*first);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.front(), kMsgMapStart);
        EXPECT_EQ(got.back(), kMsgGameState);
        for (size_t i = 1; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], kMsgMapChunk);
    }

    // A one-byte packet and an over-long JoinRequest change nothing; the
    // proper request that follows is the one that is announced.
    const uint8_t one_byte[1] = {kMsgJoinRequest};
    ASSERT_TRUE(first->send_raw(one_byte, 1));
    std::vector<uint8_t> too_long(JoinRequestMsg::kSize + 1, 0);
    too_long[0] = kMsgJoinRequest;
    too_long[JoinRequestMsg::kTeam] = 1;
    std::memcpy(too_long.data() + JoinRequestMsg::kName, "Longer", 6);
    ASSERT_TRUE(first->send_raw(too_long.data(), too_long.size()));
    ASSERT_TRUE(first->send_join(0, 1, "Alpha"));
    PlayerSpawnMsg spawn;
    ASSERT_TRUE(first->wait_for(spawn, kWait));
    EXPECT_EQ(spawn.player_id, 0);
    EXPECT_EQ(spawn.team, 0);
    EXPECT_EQ(spawn.weapon, 1);
    EXPECT_STREQ(spawn.name, "Alpha");
    EXPECT_LT(spawn.pos.x, 128.0f);  // team 0's end

    // A second client: the map, one ExistingPlayer for the first, its state.
    auto second = connect(server, server.client_checksum());
    ASSERT_TRUE(second->connected());
    GameStateMsg second_state;
    ASSERT_TRUE(second->wait_for(second_state, kWait));
    EXPECT_EQ(second_state.player_id, 1);
    ASSERT_TRUE(second->map().complete());
    {
        const std::vector<int> got = ids(*second);
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(got[got.size() - 1], kMsgGameState);
        EXPECT_EQ(got[got.size() - 2], kMsgExistingPlayer);
        EXPECT_EQ(got[got.size() - 3], kMsgMapChunk);
        EXPECT_EQ(second->count(kMsgExistingPlayer), 1u);
    }
    ExistingPlayerMsg existing;
    ASSERT_TRUE(second->wait_for(existing, kWait));
    EXPECT_EQ(existing.player_id, 0);
    EXPECT_EQ(existing.team, 0);
    EXPECT_EQ(existing.weapon, 1);
    EXPECT_STREQ(existing.name, "Alpha");

    // The second join is announced to everyone, the first client included.
    ASSERT_TRUE(second->send_join(1, 2, "Dodoz"));
    PlayerSpawnMsg theirs, ours;
    ASSERT_TRUE(second->wait_for(ours, kWait));
    ASSERT_TRUE(first->wait_for(theirs, kWait));
    for (const PlayerSpawnMsg& m : {theirs, ours}) {
        EXPECT_EQ(m.player_id, 1);
        EXPECT_EQ(m.team, 1);
        EXPECT_EQ(m.weapon, 2);
        EXPECT_STREQ(m.name, "Dodoz1");
        EXPECT_GE(m.pos.x, 386.0f);
    }
    // Nothing else came from the ignored packets.
    EXPECT_EQ(first->count(kMsgPlayerSpawn), 2u);

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
