// The project's client against a small ENet host played by the test itself.

#include "client/bot.h"
#include "client/client.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "support/deadline.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stand-in game host on a port the OS picks.
struct TinyHost {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;  // the last peer that connected
    // Copied from the connect event; the tests compare it with the checksum the client was given.
    uint32_t connect_data = 0;
    std::vector<Bytes> got;    // packets received, in order

    TinyHost() {
        EXPECT_EQ(enet_initialize(), 0);
        host = nettest::loopback_host(4);
    }
    ~TinyHost() {
        if (host != nullptr) enet_host_destroy(host);
    }
    uint16_t port() const { return host->address.port; }

    // Drains the events that are ready without waiting, so it can be called in turn with the
    // client on one thread.
    void service() {
        ENetEvent ev;
        while (enet_host_service(host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                // Set before on_connect runs, because the callback answers through send(), which
                // writes to this peer.
                peer = ev.peer;
                connect_data = ev.data;
                if (on_connect) on_connect(ev.peer);
            } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                // The bytes are copied out first: a received packet belongs to the caller and is
                // destroyed on the next line.
                got.emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
    }

    void send(const uint8_t* data, size_t n) {
        // Without ENET_PACKET_FLAG_NO_ALLOCATE ENet copies the data, so callers may reuse or drop
        // their buffer at once. Reliable packets on one channel arrive in the order they were
        // sent, which the join tests rely on.
        enet_peer_send(peer, 0, enet_packet_create(data, n, ENET_PACKET_FLAG_RELIABLE));
    }
    template <class M>
    void send(const M& m) {
        Wire<M> w = wire(m);
        send(w.bytes, w.length);
    }

    std::function<void(ENetPeer*)> on_connect;
};

// Runs both ends until `done` holds; false if it does not within the bound.
bool run_until(TinyHost& h, GameClient& c, const std::function<bool()>& done, int ms = kTestDeadlineMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the clock, so one that already holds succeeds without any
    // traffic. Host and client share this thread, and each needs its turn for the other to make
    // progress.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        h.service();
        c.pump(1);
    }
    // One more pass takes in what reached the host after its last turn in the loop.
    h.service();
    return true;
}

// The same n gives the same bytes each time, so a test can compare a received map with a second
// copy. Values run from 0 to 6.
Bytes test_map_image(size_t n) {
    Bytes image(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>((x >> 16) % 7);  // compressible, not trivial
    }
    return image;
}

Bytes compress(const Bytes& image) {
    // len goes in as the room available, the worst case for this input, and comes back as the size
    // really used; the resize then cuts off the rest.
    uLongf len = compressBound(image.size());
    Bytes out(len);
    EXPECT_EQ(compress2(out.data(), &len, image.data(), image.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    out.resize(len);
    return out;
}

TEST(Client, JoinSequenceAssemblesTheMapAndLearnsItsId) {
    TinyHost h;
    ASSERT_NE(h.host, nullptr);
    const Bytes image = test_map_image(300000);
    const Bytes z = compress(image);
    // Makes sure the map needs at least three chunks, so joining them is really exercised.
    ASSERT_GT(z.size(), 2 * kMapChunkPayload);

    h.on_connect = [&](ENetPeer*) {
        MapStartMsg start;
        // The announced size is that of the compressed stream, not of the image.
        start.total = static_cast<uint32_t>(z.size());
        h.send(start);
        uint8_t chunk[MapChunkMsg::kSize];
        // The offset moves by a whole payload each time. The last chunk may be shorter, so the
        // length to send is the one build_map_chunk returns.
        for (size_t off = 0; off < z.size(); off += kMapChunkPayload)
            h.send(chunk, build_map_chunk(z.data(), z.size(), off, chunk));
        GameStateMsg gs;
        gs.player_id = 5;
        h.send(gs);
    };

    GameClient c;
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(c.start_connect("127.0.0.1", h.port(), 0xC0FFEE01));
    // GameState is sent last on an ordered channel, so once it is here the map chunks are here
    // too.
    ASSERT_TRUE(run_until(h, c, [&] { return c.count(kMsgGameState) == 1; }));
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(h.connect_data, 0xC0FFEE01u);  // the checksum travels as connect data

    EXPECT_EQ(c.own_id(), 5);
    ASSERT_TRUE(c.map().complete()) << c.map().error;
    EXPECT_EQ(c.map().announced, z.size());
    EXPECT_EQ(c.map().chunks, map_chunk_count(z.size()));
    EXPECT_EQ(c.map().image, image);

    // Everything is kept in order: MapStart, the chunks, then GameState.
    const auto& all = c.received();
    // The 2 stands for MapStart and GameState around the chunks.
    ASSERT_EQ(all.size(), 2 + map_chunk_count(z.size()));
    EXPECT_EQ(all.front().id, kMsgMapStart);
    EXPECT_EQ(all.back().id, kMsgGameState);

    // wait_for hands out each message once, in any order of asking.
    GameStateMsg gs;
    // GameState came last but is asked for first, and MapStart can still be fetched afterwards. A
    // wait of 0 is enough because both have already arrived.
    ASSERT_TRUE(c.wait_for(gs, 0));
    EXPECT_EQ(gs.player_id, 5);
    EXPECT_NE(c.wait_for(kMsgMapStart, 0), nullptr);
    EXPECT_EQ(c.wait_for(kMsgMapStart, 0), nullptr);
    EXPECT_EQ(c.wait_for(kMsgGameState, 20), nullptr);  // bounded even when nothing comes
}

TEST(Client, RefusalCodeArrivesAsDisconnectData) {
    TinyHost h;
    ASSERT_NE(h.host, nullptr);
    h.on_connect = [](ENetPeer* p) { enet_peer_disconnect(p, 97); };
    GameClient c;
    ASSERT_TRUE(c.start_connect("127.0.0.1", h.port(), 1));
    ASSERT_TRUE(run_until(h, c, [&] { return c.state() == GameClient::State::disconnected; }));
    EXPECT_EQ(c.disconnect_data(), 97u);
    EXPECT_FALSE(c.send_chat(1, "anyone?"));  // nothing is sent without a connection
}

TEST(Client, SendsRecordsAndRawPacketsAsGiven) {
    TinyHost h;
    ASSERT_NE(h.host, nullptr);
    GameClient c;
    ASSERT_TRUE(c.start_connect("127.0.0.1", h.port(), 0));
    // Waits for both ends: the packets below need a connected client, and the host must have seen
    // its connect event.
    ASSERT_TRUE(run_until(h, c, [&] { return c.connected() && h.peer != nullptr; }));

    const uint8_t one[] = {kMsgJoinRequest};
    // Five bytes longer than a join record, to show that send_raw neither trims a packet nor
    // checks it against its type.
    Bytes too_long(JoinRequestMsg::kSize + 5, 0x42);
    too_long[0] = kMsgJoinRequest;
    // An empty packet is refused, not sent: ENet's compressor would crash on it.
    EXPECT_FALSE(c.send_raw(one, 0));
    ASSERT_TRUE(c.send_join(1, 2, "a name far longer than fifteen"));
    ASSERT_TRUE(c.send_raw(one, sizeof one));
    ASSERT_TRUE(c.send_raw(too_long.data(), too_long.size()));
    ASSERT_TRUE(c.send_block_action(1, 10, 20, 62));
    ASSERT_TRUE(c.send_chat(2, "hi"));
    // Five packets, because the empty one was refused. They are compared by position, which
    // reliable delivery makes possible.
    ASSERT_TRUE(run_until(h, c, [&] { return h.got.size() == 5; }));

    ASSERT_EQ(h.got[0].size(), JoinRequestMsg::kSize);
    JoinRequestMsg join;
    ASSERT_TRUE(read_message(h.got[0].data(), h.got[0].size(), join));
    EXPECT_EQ(join.team, 1);
    EXPECT_EQ(join.weapon, 2);
    // Cut to 15 characters, which leaves room for the closing zero byte.
    EXPECT_STREQ(join.name, "a name far long");
    EXPECT_EQ(h.got[1], Bytes(one, one + 1));
    EXPECT_EQ(h.got[2], too_long);
    // Four single bytes, then 10, 20 and 62 as four-byte numbers with the low byte first: 16 bytes
    // in all.
    EXPECT_EQ(h.got[3], (Bytes{11, 0, 1, 0, 10, 0, 0, 0, 20, 0, 0, 0, 62, 0, 0, 0}));
    EXPECT_EQ(h.got[4], (Bytes{14, 0, 2, 'h', 'i', 0}));
}

TEST(Client, ConnectGivesUpAfterItsTimeout) {
    // A socket that never answers: hold a free port so nobody else takes it.
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    // Port 0 lets the system choose; enet_socket_get_address below writes the chosen port back
    // into a.
    a.port = 0;
    ENetSocket silent = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_EQ(enet_socket_bind(silent, &a), 0);
    ASSERT_EQ(enet_socket_get_address(silent, &a), 0);

    GameClient c;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.connect("127.0.0.1", a.port, 0, 200));
    // Compared with the general test deadline rather than the 200 ms asked for, so a slow machine
    // does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kTestDeadlineMs));
    EXPECT_EQ(c.state(), GameClient::State::disconnected);
    enet_socket_destroy(silent);
}

// Plays the server's side of a join for one bot and runs the bot's frames.
struct BotRun {
    // Members are destroyed in reverse order, so the bot and its client go before the host they
    // talk to.
    TinyHost h;
    BotSettings s;
    std::unique_ptr<Bot> bot;

    explicit BotRun(bool refuse) {
        s.port = h.port();
        s.checksum = 77;
        // Both timeouts are as long as the test's own deadline, so the bot does not give up early
        // on a slow machine.
        s.connect_timeout = kTestDeadlineSeconds;
        s.join_timeout = kTestDeadlineSeconds;
        // The callback captures this, so a BotRun has to stay where it was built. It must also be
        // in place before the host is first serviced, or the connect would go unanswered.
        h.on_connect = [this, refuse](ENetPeer* p) {
            if (refuse) {
                enet_peer_disconnect(p, 98);
                return;
            }
            const Bytes z = compress(test_map_image(50000));
            MapStartMsg start;
            start.total = static_cast<uint32_t>(z.size());
            h.send(start);
            uint8_t chunk[MapChunkMsg::kSize];
            for (size_t off = 0; off < z.size(); off += kMapChunkPayload)
                h.send(chunk, build_map_chunk(z.data(), z.size(), off, chunk));
            GameStateMsg gs;
            gs.player_id = 9;
            h.send(gs);
        };
        // Comes last because the bot is started from the settings filled in above. Its index 3 is
        // odd, which puts it on team 1.
        bot = bot_start(s, 3);
    }

    // True once the bot has settled, which covers failure as well as playing; callers check the
    // phase themselves. False means the time ran out.
    bool run(int ms = kTestDeadlineMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!bot_settled(*bot) && std::chrono::steady_clock::now() < end) {
            h.service();
            // Answer a join with the spawn of someone else, then the bot's own.
            if (!h.got.empty() && h.got.back()[0] == kMsgJoinRequest) {
                JoinRequestMsg j;
                EXPECT_TRUE(read_message(h.got.back().data(), h.got.back().size(), j));
                PlayerSpawnMsg other;
                // An id other than the bot's 9, sent first: a bot that took the first spawn it saw
                // as its own would fail the test.
                other.player_id = 2;
                h.send(other);
                PlayerSpawnMsg own;
                own.player_id = 9;
                // Team and name are echoed from the request, so the team the test sees is the one
                // the bot asked for.
                own.team = j.team;
                own.pos = Vec3{100.5f, 200.5f, 30.0f};
                std::memcpy(own.name, j.name, sizeof own.name);
                h.send(own);
                // Forgets the join request, so it is answered once and not again on each later
                // pass.
                h.got.clear();
            }
            bot_tick(*bot, s);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return bot_settled(*bot);
    }
};

TEST(Bot, JoinsAfterTheMapAndFindsItsOwnSpawn) {
    BotRun r(false);
    ASSERT_TRUE(r.run());
    const Bot& b = *r.bot;
    ASSERT_EQ(b.phase, Bot::Phase::playing) << b.failure;
    EXPECT_EQ(r.h.connect_data, 77u);
    EXPECT_EQ(b.own_id, 9);
    EXPECT_EQ(b.team, 1);  // bot 3 of alternating teams
    // The size after inflating, not the smaller number of bytes that travelled.
    EXPECT_EQ(b.map_bytes, 50000u);
    EXPECT_EQ(b.spawn.x, 100.5f);
    EXPECT_EQ(b.client->count(kMsgPlayerSpawn), 2u);
    std::string report = bot_report(b);
    EXPECT_NE(report.find("id 9 team 1, map 50000 bytes"), std::string::npos) << report;
    EXPECT_NE(report.find("spawn (100.50, 200.50, 30.00)"), std::string::npos) << report;
    EXPECT_NE(report.find(" 10:2"), std::string::npos) << report;
}

TEST(Bot, RefusalIsReportedWithItsReason) {
    BotRun r(true);
    // A refusal settles the bot too, so run() still returns true; the phase below tells the two
    // outcomes apart.
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.bot->phase, Bot::Phase::failed);
    EXPECT_NE(bot_report(*r.bot).find("address banned (98)"), std::string::npos) << bot_report(*r.bot);
}

TEST(MapAssemblyTest, FaultyTransfersFailWithAReason) {
    const Bytes image = test_map_image(5000);
    const Bytes z = compress(image);
    Bytes damaged = z;
    // One flipped byte in the middle and one in the last byte, where a zlib stream keeps its
    // checksum. The length is unchanged, so the size check alone cannot catch it.
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() - 1] ^= 0xFF;  // the checksum too
    Bytes trailing = z;
    trailing.push_back(0);

    struct Case {
        const char* name;
        bool start;
        uint32_t announced;
        std::vector<Bytes> chunks;
        bool complete;
    };
    // Each failing case breaks one rule. The damaged, trailing and cut streams announce exactly
    // the bytes they deliver, so only inflating can reject them; the cut one announces 8 and
    // delivers 8. The three-way split, at 10 bytes and before the last byte, shows that chunk
    // borders carry no meaning.
    const Case cases[] = {
        {"whole", true, static_cast<uint32_t>(z.size()), {z}, true},
        {"split in three", true, static_cast<uint32_t>(z.size()),
         {Bytes(z.begin(), z.begin() + 10), Bytes(z.begin() + 10, z.end() - 1), Bytes(z.end() - 1, z.end())}, true},
        {"chunk before MapStart", false, 0, {z}, false},
        {"empty announcement", true, 0, {}, false},
        {"announced more than a map", true, static_cast<uint32_t>(kMapImageLimit + 1), {}, false},
        {"more than announced", true, static_cast<uint32_t>(z.size() - 1), {z}, false},
        {"damaged stream", true, static_cast<uint32_t>(damaged.size()), {damaged}, false},
        {"bytes after the stream", true, static_cast<uint32_t>(trailing.size()), {trailing}, false},
        {"stream cut short", true, 8, {Bytes(z.begin(), z.begin() + 8)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapAssembly m;
        // Left out for the case where a chunk comes before any announcement.
        if (c.start) map_begin(m, c.announced, 0.0);
        for (const Bytes& b : c.chunks) map_add_chunk(m, b.data(), b.size(), 1.0);
        EXPECT_EQ(m.complete(), c.complete);
        if (c.complete) {
            EXPECT_EQ(m.image, image);
        } else {
            // A failed transfer must give a reason and leave no partial image that a caller could
            // take for a map.
            EXPECT_TRUE(m.failed());
            EXPECT_FALSE(m.error.empty());
            EXPECT_TRUE(m.image.empty());
        }
    }
}

TEST(MapAssemblyTest, InflateStopsAtTheLimit) {
    const Bytes z = compress(Bytes(100000, 1));
    Bytes out;
    EXPECT_NE(inflate_map(z.data(), z.size(), 4096, out), "");
    // What a failed call leaves in out is not fixed, only that it never grows past the limit.
    EXPECT_TRUE(out.empty() || out.size() <= 4096);
    // The limit is inclusive: a map of exactly 100000 bytes passes. Reusing out also shows that
    // leftovers from the failed call do not end up in the result.
    EXPECT_EQ(inflate_map(z.data(), z.size(), 100000, out), "");
    EXPECT_EQ(out.size(), 100000u);
}

}  // namespace
