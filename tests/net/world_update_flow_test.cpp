// WorldUpdates to a client that was busy for a moment: real ENet on
// loopback, server and client stepped at the game's frame rate.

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

// A client that stops reading for half a second acknowledges the reliable
// traffic of that time all at once and late. ENet's packet throttle takes
// that for congestion and, left to itself, drops most unreliable packets to
// the peer for seconds; the updates after the pause must all go out.
TEST(WorldUpdateFlow, AClientThatPausedGetsTheUpdatesAfterThePause) {
    ASSERT_EQ(enet_initialize(), 0);
    auto s = make_server();
    map_generate(s->world, 3);
    map_index_columns(s->world);
    s->net.client_checksum = 7;
    s->net.max_players = 4;
    s->net.host = loopback_host(4);
    ASSERT_NE(s->net.host, nullptr);
    ASSERT_TRUE(use_chunk_aware_compressor(s->net.host));

    GameClient c;
    ASSERT_TRUE(c.start_connect("127.0.0.1", s->net.host->address.port, 7));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);

    // One frame as the server runs it (about 60 a second): events, map
    // feed, reliable messages as the game sends them, an update every
    // sixth frame; the client reads its packets each frame unless asleep.
    // The pacing is what ENet times its round trips by; every count below
    // is of frames, and loopback delivers a frame's packets before the
    // client reads, so a slow machine only makes the frames longer.
    int frame_no = 0;
    int reliable_every = 1;
    const uint8_t notice[4] = {0xF0, 1, 2, 3};
    auto frame = [&](bool client_reads) {
        service_game_host(*s);
        map_transfer_poll(*s);
        const Player& p = s->game.players[0];
        if (p.in_use != 0 && p.team >= 0) {
            if (frame_no % reliable_every == 0)
                enet_peer_send(p.peer, 0, enet_packet_create(notice, sizeof notice, ENET_PACKET_FLAG_RELIABLE));
            if (frame_no % 6 == 0) send_world_update(*s);
        }
        enet_host_flush(s->net.host);
        if (client_reads) c.pump(0);
        ++frame_no;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    };

    while (!(c.connected() && c.map().complete()) && std::chrono::steady_clock::now() < deadline) frame(true);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.map().complete());
    Player& p = s->game.players[0];
    ASSERT_EQ(p.in_use, 1);
    p.team = 0;
    p.alive = 1;

    // Steady play: the round trip settles at about a frame. ENet judges a
    // late acknowledgement against the round trips of its previous 5-second
    // period, and the one that held the map transfer would excuse the
    // pause; twelve seconds leave a whole calm period before it.
    for (int i = 0; i < 6 * 120; ++i) frame(true);
    const size_t steady = c.count(kMsgWorldUpdate);
    EXPECT_GE(steady, 115u);

    for (int i = 0; i < 30; ++i) frame(false);
    c.pump(0);
    const size_t at_wake = c.count(kMsgWorldUpdate);
    EXPECT_GE(at_wake - steady, 4u) << "updates sent while asleep arrive on waking";

    // Two seconds after the pause, with fewer reliable messages: 20
    // updates sent, every one arrives.
    reliable_every = 6;
    for (int i = 0; i < 6 * 20; ++i) frame(true);
    EXPECT_GE(c.count(kMsgWorldUpdate) - at_wake, 19u);

    c.disconnect(100);
    map_transfer_release(*s);
    enet_host_destroy(s->net.host);
    s->net.host = nullptr;
    enet_deinitialize();
}
