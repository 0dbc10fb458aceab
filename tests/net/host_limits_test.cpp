// What one peer can make the game host hold: real ENet hosts on loopback.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "client/client.h"
#include "net/game_host.h"
#include "net/net_test_support.h"
#include "support/deadline.h"

namespace {

struct LimitedHost {
    ENetHost* host = nullptr;
    ENetPeer* by_data[4] = {};  // peers by their connect data
    std::vector<size_t> got;    // sizes of the messages received, in order

    LimitedHost() {
        EXPECT_EQ(enet_initialize(), 0);
        host = nettest::loopback_host(4);
        if (host != nullptr) limit_game_host(host);
    }
    ~LimitedHost() {
        if (host != nullptr) enet_host_destroy(host);
    }
    void service() {
        ENetEvent ev;
        while (enet_host_service(host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT && ev.data < 4) by_data[ev.data] = ev.peer;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                got.push_back(ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
    }
};

TEST(GameHostLimits, AnOversizedMessageIsRefusedAndOtherPeersPlayOn) {
    LimitedHost server;
    ASSERT_NE(server.host, nullptr);
    EXPECT_EQ(server.host->maximumPacketSize, kMaxMessageBytes);
    EXPECT_EQ(server.host->maximumWaitingData, kMaxWaitingBytesPerPeer);

    GameClient big, small;
    const uint16_t port = server.host->address.port;
    ASSERT_TRUE(big.start_connect("127.0.0.1", port, 1));
    ASSERT_TRUE(small.start_connect("127.0.0.1", port, 2));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
    auto run_until = [&](auto done) {
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            server.service();
            big.pump(1);
            small.pump(1);
        }
        return done();
    };
    ASSERT_TRUE(run_until([&] { return big.connected() && small.connected() && server.by_data[1] != nullptr; }));
    ENetPeer* big_peer = server.by_data[1];
    const uint32_t received_before = big_peer->incomingDataTotal;

    // Two megabytes in one reliable message: under ENet's default limit of
    // 32 MiB the host would set aside the whole message at its first fragment.
    std::vector<uint8_t> huge(2 * 1024 * 1024, 0x41);
    ASSERT_TRUE(big.send_raw(huge.data(), huge.size()));
    const uint8_t chat[] = {14, 0, 1, 'h', 'i', 0};
    ASSERT_TRUE(small.send_raw(chat, sizeof chat));
    // A message as long as the limit still arrives.
    std::vector<uint8_t> at_limit(kMaxMessageBytes, 0x42);
    ASSERT_TRUE(small.send_raw(at_limit.data(), at_limit.size()));

    // Until the other peer's messages are through and the host has been
    // offered several fragments of the big one.
    ASSERT_TRUE(run_until([&] {
        return server.got.size() >= 2 && big_peer->incomingDataTotal - received_before > 8 * kMaxMessageBytes;
    }));
    ASSERT_EQ(server.got.size(), 2u);
    EXPECT_EQ(server.got[0], sizeof chat);
    EXPECT_EQ(server.got[1], kMaxMessageBytes);
    // Nothing of the big message is being put together or waiting.
    EXPECT_TRUE(enet_list_empty(&big_peer->channels[0].incomingReliableCommands));
    EXPECT_LE(big_peer->totalWaitingData, kMaxWaitingBytesPerPeer);
}

}  // namespace
