// Sends reach a slot only through the peer that owns it: real ENet on loopback.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/client.h"
#include "net/fanout.h"
#include "net/net_test_support.h"

using namespace nettest;

namespace {

TEST(FanOut, AFreeSlotOrASlotWhosePeerMovedOnReachesNobody) {
    ASSERT_EQ(enet_initialize(), 0);
    auto s = make_server();
    s->net.host = loopback_host(4);
    ASSERT_NE(s->net.host, nullptr);

    GameClient client;
    ASSERT_TRUE(client.start_connect("127.0.0.1", s->net.host->address.port, 1));
    ENetPeer* peer = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((peer == nullptr || !client.connected()) && std::chrono::steady_clock::now() < deadline) {
        ENetEvent ev;
        while (enet_host_service(s->net.host, &ev, 0) > 0)
            if (ev.type == ENET_EVENT_TYPE_CONNECT) peer = ev.peer;
        client.pump(1);
    }
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(client.connected());

    // The peer now belongs to slot 7. Slot 5 was its previous owner and is
    // free; slot 6 is in use but still holds the pointer by mistake.
    occupy(*s, 6, 0, peer, "other");
    occupy(*s, 7, 0, peer, "owner");
    peer->data = &s->game.players[7].id;
    Player& left = s->game.players[5];
    left = Player{};
    left.team = 0;
    left.peer = peer;

    auto say = [&](int slot, const char* text) {
        ChatMessageMsg m;
        m.kind = 3;
        std::snprintf(m.text, sizeof m.text, "%s", text);
        send_message_to_player(*s, slot, m);
    };
    say(5, "to free slot");
    say(6, "to slot without its peer");
    say(7, "to owner");
    ChatMessageMsg team;
    team.kind = 3;
    std::snprintf(team.text, sizeof team.text, "to the team");
    const Wire<ChatMessageMsg> w = wire(team);
    send_to_playing_except(*s, make_packet(w.bytes, w.length, kReliable), -1);
    enet_host_flush(s->net.host);

    ASSERT_NE(client.wait_for(kMsgChatMessage, 20000), nullptr);
    ASSERT_NE(client.wait_for(kMsgChatMessage, 20000), nullptr);
    // One reliable channel keeps the order: anything sent to the other
    // slots would have arrived before these two.
    std::vector<std::string> texts;
    for (const Received& r : client.received())
        if (r.id == kMsgChatMessage) texts.emplace_back(reinterpret_cast<const char*>(r.bytes.data() + 3));
    EXPECT_EQ(texts, (std::vector<std::string>{"to owner", "to the team"}));

    client.disconnect(100);
    enet_host_destroy(s->net.host);
    s->net.host = nullptr;
}

}  // namespace
