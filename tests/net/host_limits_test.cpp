// What one peer can make the game host hold: real ENet hosts on loopback.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "client/client.h"
#include "net/game_host.h"

namespace {

struct LimitedHost {
    ENetHost* host = nullptr;
    std::vector<size_t> got;  // sizes of the messages received, in order
    size_t most_waiting = 0;  // the largest amount any peer had waiting

    LimitedHost() {
        EXPECT_EQ(enet_initialize(), 0);
        ENetAddress a;
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = 0;
        host = enet_host_create(&a, 4, 1, 0, 0);
        if (host != nullptr) {
            limit_game_host(host);
            enet_host_compress_with_range_coder(host);
        }
    }
    ~LimitedHost() {
        if (host != nullptr) enet_host_destroy(host);
    }
    void service() {
        ENetEvent ev;
        while (enet_host_service(host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                got.push_back(ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
        for (size_t i = 0; i < host->peerCount; ++i)
            if (host->peers[i].totalWaitingData > most_waiting) most_waiting = host->peers[i].totalWaitingData;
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(big.connected() && small.connected()) && std::chrono::steady_clock::now() < deadline) {
        server.service();
        big.pump(1);
        small.pump(1);
    }
    ASSERT_TRUE(big.connected() && small.connected());

    // Two megabytes in one reliable message: ENet would reassemble it
    // whole under its default limit of 32 MiB.
    std::vector<uint8_t> huge(2 * 1024 * 1024, 0x41);
    ASSERT_TRUE(big.send_raw(huge.data(), huge.size()));
    const uint8_t chat[] = {14, 0, 1, 'h', 'i', 0};
    ASSERT_TRUE(small.send_raw(chat, sizeof chat));
    // A message as long as the limit still arrives.
    std::vector<uint8_t> at_limit(kMaxMessageBytes, 0x42);
    ASSERT_TRUE(small.send_raw(at_limit.data(), at_limit.size()));

    // Let the big sender push its fragments for a while, until the other
    // peer's messages are through and the big one has had time to arrive.
    size_t rounds = 0;
    while (server.got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        server.service();
        big.pump(1);
        small.pump(1);
        ++rounds;
    }
    for (int i = 0; i < 200; ++i) {
        server.service();
        big.pump(1);
        small.pump(1);
    }
    ASSERT_EQ(server.got.size(), 2u);
    EXPECT_EQ(server.got[0], sizeof chat);
    EXPECT_EQ(server.got[1], kMaxMessageBytes);
    EXPECT_LE(server.most_waiting, kMaxWaitingBytesPerPeer);
    (void)rounds;
}

}  // namespace
