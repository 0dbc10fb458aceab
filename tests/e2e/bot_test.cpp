// Bots against the real program: each takes the map, joins and spawns.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "client/bot.h"
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

// Starts a set of bots, drives them all from one thread until each is settled or the time is up,
// and checks them against a running server. run_bots returns the bots whatever state they reached,
// so the test looks at the phase before it relies on the other fields. The clients stay connected
// until the test disconnects them, just before it tells the server to quit.
std::vector<std::unique_ptr<Bot>> run_bots(const BotSettings& s, int count) {
    std::vector<std::unique_ptr<Bot>> bots;
    for (int i = 0; i < count; ++i) bots.push_back(bot_start(s, i));
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s.join_timeout + 5.0);
    for (;;) {
        bool settled = true;
        for (auto& b : bots) {
            bot_tick(*b, s);
            settled = settled && bot_settled(*b);
        }
        if (settled || std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return bots;
}

TEST(BotEndToEnd, BotsJoinAndEachSeesItsOwnSpawn) {
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.error();

    BotSettings s;
    s.port = static_cast<uint16_t>(server.port());
    s.checksum = server.client_checksum();
    s.connect_timeout = kTestDeadlineSeconds;  // the server may still be making its map
    s.join_timeout = kTestDeadlineSeconds;
    auto bots = run_bots(s, 4);

    std::set<int> ids;
    size_t map_bytes = 0;
    for (auto& b : bots) {
        SCOPED_TRACE(bot_report(*b));
        ASSERT_EQ(b->phase, Bot::Phase::playing) << b->failure;
        // The index decides the team: bots 0 and 2 belong on team 0, bots 1 and 3 on team 1.
        EXPECT_EQ(b->team, b->index % 2);
        EXPECT_TRUE(ids.insert(b->own_id).second) << "two bots share an id";
        EXPECT_GT(b->map_bytes, 0u);
        // The first bot's size becomes the reference for the rest; it cannot be 0 unless the check
        // above has failed.
        if (map_bytes == 0) map_bytes = b->map_bytes;
        EXPECT_EQ(b->map_bytes, map_bytes) << "every bot rebuilds the same map";
        EXPECT_GE(b->spawn.x, 0.0f);
        EXPECT_LT(b->spawn.x, 512.0f);
        EXPECT_GE(b->spawn.y, 0.0f);
        EXPECT_LT(b->spawn.y, 512.0f);
        EXPECT_EQ(b->client->count(kMsgMapStart), 1u);
        EXPECT_EQ(b->client->count(kMsgGameState), 1u);
    }
    for (auto& b : bots) b->client->disconnect(200);
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
