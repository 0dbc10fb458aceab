// What the game host's ENet throttle setting promises when acknowledgements
// come back late: a real peer, admitted by the game host over loopback, fed
// late round trips through ENet's own enet_peer_throttle.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/client.h"
#include "net/chunk_compressor.h"
#include "net/game_host.h"
#include "net/map_transfer.h"
#include "net/net_test_support.h"
#include "net/world_update.h"
#include "support/deadline.h"

using namespace nettest;

namespace {

// A server with one client that has the whole map and plays in slot 0.
struct OnePlayer {
    std::unique_ptr<Server> s = make_server();
    GameClient c;
    ENetPeer* peer = nullptr;

    void start() {
        map_generate(s->world, 3);
        map_index_columns(s->world);
        s->net.client_checksum = 7;
        s->net.max_players = 4;
        s->net.host = loopback_host(4);
        ASSERT_NE(s->net.host, nullptr);
        ASSERT_TRUE(use_chunk_aware_compressor(s->net.host));
        ASSERT_TRUE(c.start_connect("127.0.0.1", s->net.host->address.port, 7));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        // Frames until the map is in and acknowledged, then a few more so
        // nothing reliable is left in flight.
        int calm = 0;
        while (calm < 20 && std::chrono::steady_clock::now() < deadline) {
            service_game_host(*s);
            map_transfer_poll(*s);
            enet_host_flush(s->net.host);
            c.pump(0);
            if (c.connected() && c.map().complete()) ++calm;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(c.map().complete());
        Player& p = s->game.players[0];
        ASSERT_EQ(p.in_use, 1);
        p.team = 0;
        p.alive = 1;
        peer = p.peer;
        ASSERT_NE(peer, nullptr);
    }

    // A calm period measured a 50 ms round trip varying by 5; then `n`
    // acknowledgements come back at 500 ms (a client busy for a moment, or a
    // queue at a bottleneck).
    void late_round_trips(int n) {
        peer->lastRoundTripTime = 50;
        peer->lastRoundTripTimeVariance = 5;
        for (int i = 0; i < n; ++i) enet_peer_throttle(peer, 500);
    }

    // Updates sent now, without the server taking any acknowledgement
    // (which would move the throttle), and how many the client got.
    size_t updates_through(int n) {
        const size_t before = c.count(kMsgWorldUpdate);
        for (int i = 0; i < n; ++i) {
            send_world_update(*s);
            enet_host_flush(s->net.host);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        while (c.count(kMsgWorldUpdate) - before < static_cast<size_t>(n) && std::chrono::steady_clock::now() < deadline)
            c.pump(10);
        return c.count(kMsgWorldUpdate) - before;
    }

    // The reliable bytes ENet lets out in one flush with plenty queued.
    uint32_t reliable_burst() {
        static const uint8_t chunk[1000] = {0xF0};
        for (int i = 0; i < 100; ++i)
            enet_peer_send(peer, 0, enet_packet_create(chunk, sizeof chunk, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(s->net.host);
        return peer->reliableDataInTransit;
    }

    ~OnePlayer() {
        c.disconnect(100);
        map_transfer_release(*s);
        if (s->net.host != nullptr) enet_host_destroy(s->net.host);
        s->net.host = nullptr;
    }
};

}  // namespace

// Late acknowledgements never lower the throttle the game host sets: every
// WorldUpdate after them goes out, and the reliable window stays whole.
TEST(WorldUpdateFlow, LateRoundTripsLeaveEveryUpdateAndTheWholeReliableWindow) {
    ASSERT_EQ(enet_initialize(), 0);
    {
        OnePlayer o;
        ASSERT_NO_FATAL_FAILURE(o.start());
        EXPECT_EQ(o.peer->packetThrottleInterval, o.s->net.throttle.interval_ms);
        EXPECT_EQ(o.peer->packetThrottleAcceleration, o.s->net.throttle.acceleration);
        EXPECT_EQ(o.peer->packetThrottleDeceleration, 0u);

        o.late_round_trips(40);
        EXPECT_EQ(o.peer->packetThrottle, static_cast<uint32_t>(ENET_PEER_PACKET_THROTTLE_SCALE));
        EXPECT_EQ(o.updates_through(20), 20u);
        const uint32_t in_flight = o.reliable_burst();
        EXPECT_GT(in_flight, o.peer->windowSize - 2 * o.peer->mtu) << "the window is ENet's whole one";
        EXPECT_LE(in_flight, o.peer->windowSize);
    }
    enet_deinitialize();
}

// The same late round trips with ENet's own deceleration: the throttle
// reaches 0, every update is dropped, and one datagram of reliable data is
// let out a round trip. What the setting above keeps from happening.
TEST(WorldUpdateFlow, WithEnetsOwnDecelerationTheSameRoundTripsSilenceThePlayer) {
    ASSERT_EQ(enet_initialize(), 0);
    {
        OnePlayer o;
        ASSERT_NO_FATAL_FAILURE(o.start());
        o.peer->packetThrottleDeceleration = ENET_PEER_PACKET_THROTTLE_DECELERATION;
        o.late_round_trips(40);
        EXPECT_EQ(o.peer->packetThrottle, 0u);
        EXPECT_EQ(o.updates_through(20), 0u);
        EXPECT_LE(o.reliable_burst(), o.peer->mtu);
    }
    enet_deinitialize();
}
