/*
 * Checks which players each send operation reaches, in what order, and what becomes of a packet
 * that nobody takes. The first test seats the same players on a new server for each operation and
 * lets a Recorder note the sends. The second works without a Recorder on a player who has no peer,
 * and counts the packets through ENet's free callback.
 */
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <functional>

#include "net/fanout.h"
#include "net/net_test_support.h"

using namespace nettest;

namespace {

struct Receivers {
    const char* name;
    std::function<void(Server&, ENetPacket*)> send;
    std::vector<int> expected;
};

// Sender is slot 0, team 0, eye (100, 100).
void seat_players(Server& s) {
    auto place = [&](int id, int team, float x, float y) {
        Player& p = occupy(s, id, team);
        p.eye = Vec3{x, y, 30.0f};
    };
    place(0, 0, 100.0f, 100.0f);
    place(1, 1, 132.0f, 100.0f);   // exactly 32 away in x: nearby
    place(2, 0, 100.0f, 132.5f);   // beyond 32 in y
    place(3, -1, 100.0f, 100.0f);  // connected, not joined
    place(5, 0, 68.0f, 68.0f);     // exactly 32 away in both
    place(6, 1, 300.0f, 300.0f);
    // Not in use, yet on the sender's team and at his eye point. An operation that looked at team
    // or position alone would wrongly reach slot 4.
    Player& free_slot = s.game.players[4];  // left behind by a previous occupant
    free_slot.team = 0;
    free_slot.eye = Vec3{100.0f, 100.0f, 30.0f};
}

}  // namespace

TEST(FanOut, EachOperationReachesItsReceiversInIdOrder) {
    // Nearby is measured on each axis by itself: slot 5, 32 away in both x and y, is reached
    // although the straight distance is about 45. The sender is left out, and so is the unjoined
    // slot 3 on the same spot. A team send from slot 3 reaches nobody, not even itself.
    const std::vector<Receivers> cases = {
        {"player", [](Server& s, ENetPacket* p) { send_to_player(s, 2, p); }, {2}},
        {"all connected", [](Server& s, ENetPacket* p) { send_to_all_connected(s, p); }, {kAllConnected}},
        {"playing", [](Server& s, ENetPacket* p) { send_to_playing(s, p); }, {0, 1, 2, 5, 6}},
        {"playing except", [](Server& s, ENetPacket* p) { send_to_playing_except(s, p, 0); }, {1, 2, 5, 6}},
        {"team of 0", [](Server& s, ENetPacket* p) { send_to_team(s, p, 0); }, {0, 2, 5}},
        {"team of 1", [](Server& s, ENetPacket* p) { send_to_team(s, p, 1); }, {1, 6}},
        {"team of unjoined", [](Server& s, ENetPacket* p) { send_to_team(s, p, 3); }, {}},
        {"nearby", [](Server& s, ENetPacket* p) { send_to_nearby(s, 0, p); }, {1, 5}},
    };
    for (const Receivers& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_server();
        seat_players(*s);
        Recorder rec(*s);
        const uint8_t bytes[2] = {17, 9};
        c.send(*s, make_packet(bytes, 2, kReliable));
        std::vector<int> got;
        for (const Event& e : rec.sends()) {
            got.push_back(e.receiver);
            EXPECT_EQ(e.bytes, std::vector<uint8_t>(bytes, bytes + 2));
            EXPECT_EQ(e.flags, kReliable);
        }
        // Comparing whole lists also catches a wrong order or a receiver served twice.
        EXPECT_EQ(got, c.expected);
    }
}

namespace {
// A global, because ENet's callback is a plain function pointer and cannot carry a counter along.
int g_freed = 0;
void count_free(ENetPacket*) { ++g_freed; }
}  // namespace

// Without the capture, a packet that no peer takes is freed by the operation.
TEST(FanOut, PacketsNoPeerTookAreDestroyed) {
    auto s = make_server();
    occupy(*s, 0, 0);  // in use, but without a peer
    const std::vector<std::function<void(Server&, ENetPacket*)>> ops = {
        [](Server& sv, ENetPacket* p) { send_to_player(sv, 0, p); },
        [](Server& sv, ENetPacket* p) { send_to_player(sv, 31, p); },
        [](Server& sv, ENetPacket* p) { send_to_playing(sv, p); },
        [](Server& sv, ENetPacket* p) { send_to_playing_except(sv, p, 0); },
        [](Server& sv, ENetPacket* p) { send_to_team(sv, p, 0); },
        [](Server& sv, ENetPacket* p) { send_to_nearby(sv, 0, p); },
        [](Server& sv, ENetPacket* p) { send_to_all_connected(sv, p); },
    };
    g_freed = 0;
    for (const auto& op : ops) {
        const uint8_t bytes[2] = {21, 0};
        ENetPacket* p = make_packet(bytes, 2, kReliable);
        p->freeCallback = count_free;
        op(*s, p);
    }
    // Exactly one release for each operation; a leaked packet would make the count too small.
    EXPECT_EQ(g_freed, static_cast<int>(ops.size()));
}
