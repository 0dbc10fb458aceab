// Bots against the real program through the link simulator: a slow, lossy
// link with a small queue still carries the map, the join and the play.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client/bot.h"
#include "linksim/link_sim.h"
#include "support/deadline.h"
#include "support/server_process.h"

// Starts a server process, puts a relay in front of it and has two bots connect to the relay's
// port, so their traffic crosses both simulated directions. The test thread has to tick the bots
// itself, in two loops: first until both settle or the deadline passes, then for a fixed time of
// play. Update counts taken between the loops are the baseline for the second, and the relay's
// statistics are read after it has stopped.
TEST(LinkEndToEnd, BotsThroughASlowLossyLinkJoinAndGetTheirUpdates) {
    ASSERT_EQ(enet_initialize(), 0);
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.error();

    RelaySettings rs;
    rs.target_port = static_cast<uint16_t>(server.port());
    for (LinkSettings* l : {&rs.up, &rs.down}) {
        l->rate_kbit = 2000;
        l->delay_ms = 40;
        l->loss_percent = 1.0;
        l->queue_bytes = 50000;
    }
    rs.down.seed = 11;
    LinkRelay relay;
    std::string error;
    ASSERT_TRUE(relay.open(rs, error)) << error;
    relay.start();

    BotSettings s;
    s.port = relay.port();
    s.checksum = server.client_checksum();
    s.connect_timeout = kTestDeadlineSeconds;
    s.join_timeout = kTestDeadlineSeconds;
    std::vector<std::unique_ptr<Bot>> bots;
    for (int i = 0; i < 2; ++i) bots.push_back(bot_start(s, i));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
    auto tick_all = [&] {
        for (auto& b : bots) bot_tick(*b, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    for (;;) {
        bool settled = true;
        for (auto& b : bots) settled = settled && bot_settled(*b);
        // Running out of time fails nothing here; the phase check below does, with that bot's
        // report in the trace.
        if (settled || std::chrono::steady_clock::now() > deadline) break;
        tick_all();
    }
    size_t before[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(bot_report(*bots[i]));
        ASSERT_EQ(bots[i]->phase, Bot::Phase::playing) << bots[i]->failure;
        before[i] = bots[i]->client->count(kMsgWorldUpdate);
    }
    // Three seconds of play: 30 updates sent to each, 1 % lost on the way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) tick_all();
    // A loss of 1 % costs about 0.3 of 30 updates, so the floor of 20 mostly leaves room for late
    // ones.
    for (int i = 0; i < 2; ++i) EXPECT_GE(bots[i]->client->count(kMsgWorldUpdate) - before[i], 20u) << i;

    relay.stop();
    const RelayStats st = relay.stats();
    EXPECT_EQ(st.clients, 2) << "each bot is its own peer through the relay";
    // Twice the compressed size, because each bot downloads its own copy of the same map.
    EXPECT_GT(st.down.bytes_delivered, 2 * bots[0]->map_compressed) << "the maps came through the link";
    EXPECT_GT(st.down.packets_lost, 0u);
    for (auto& b : bots) b->client->leave(true);
    enet_deinitialize();
}
