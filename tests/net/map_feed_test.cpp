// How the map reaches many loading clients at once: real ENet on loopback.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "client/client.h"
#include "net/game_host.h"
#include "net/map_transfer.h"
#include "net/net_test_support.h"
#include "support/deadline.h"

using namespace nettest;

namespace {

constexpr int kClients = 8;

size_t chunks_received(const GameClient& c) { return c.map().chunks; }

}  // namespace

// Eight clients given the map in one frame would be owed all their chunks
// at once; each frame hands ENet only a bounded share of them (at most 64
// per client, and no more than 256 over all), and the frames after carry
// on until every client has its whole map.
TEST(MapFeed, ManyLoadersTakeABoundedShareOfChunksPerFrameUntilAllHaveTheMap) {
    ASSERT_EQ(enet_initialize(), 0);
    auto s = make_server();
    map_generate(s->world, 3);
    map_index_columns(s->world);
    s->net.host = loopback_host(kClients);
    ASSERT_NE(s->net.host, nullptr);

    std::vector<std::unique_ptr<GameClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<GameClient>());
        ASSERT_TRUE(clients.back()->start_connect("127.0.0.1", s->net.host->address.port, static_cast<uint32_t>(i)));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
    ENetPeer* peers[kClients] = {};
    auto all_connected = [&] {
        for (int i = 0; i < kClients; ++i)
            if (peers[i] == nullptr || !clients[static_cast<size_t>(i)]->connected()) return false;
        return true;
    };
    while (!all_connected() && std::chrono::steady_clock::now() < deadline) {
        ENetEvent ev;
        while (enet_host_service(s->net.host, &ev, 0) > 0)
            if (ev.type == ENET_EVENT_TYPE_CONNECT && ev.data < kClients) peers[ev.data] = ev.peer;
        for (auto& c : clients) c->pump(1);
    }
    ASSERT_TRUE(all_connected());
    for (int i = 0; i < kClients; ++i) occupy(*s, i, -1, peers[i]);

    // Delivers whatever the frame handed to ENet, without another poll:
    // until every peer's queue is empty and all it sent is acknowledged.
    auto delivered = [&] {
        for (ENetPeer* p : peers)
            if (!enet_list_empty(&p->outgoingCommands) || !enet_list_empty(&p->sentReliableCommands)) return false;
        return true;
    };
    auto deliver = [&] {
        do {
            enet_host_service(s->net.host, nullptr, 0);
            for (auto& c : clients) c->pump(0);
        } while (!delivered() && std::chrono::steady_clock::now() < deadline);
        for (auto& c : clients) c->pump(0);
    };
    auto total = [&] {
        size_t n = 0;
        for (auto& c : clients) n += chunks_received(*c);
        return n;
    };

    for (int i = 0; i < kClients; ++i) send_map(*s, i);
    deliver();
    size_t before = total();
    EXPECT_LE(before, 256u);
    size_t frames = 1, largest = before;
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        map_transfer_poll(*s);
        deliver();
        const size_t now = total();
        EXPECT_LE(now - before, 256u) << "frame " << frames;
        largest = std::max(largest, now - before);
        before = now;
        ++frames;
        complete = true;
        for (auto& c : clients) {
            ASSERT_FALSE(c->map().failed()) << c->map().error;
            complete = complete && c->map().complete();
        }
    }
    ASSERT_TRUE(complete);
    // The share was taken in full while many clients waited, so the bound
    // is what held them back.
    EXPECT_EQ(largest, 256u);
    std::vector<uint8_t> image(kMapBufferSize);
    image.resize(map_serialise(s->world, image.data(), image.size()));
    for (auto& c : clients) EXPECT_TRUE(c->map().image == image);

    for (auto& c : clients) c->disconnect(100);
    map_transfer_release(*s);
    enet_host_destroy(s->net.host);
    s->net.host = nullptr;
    enet_deinitialize();
}
