// What a client may send in which state, against the real program: after a
// map change nobody is on a team, yet everybody keeps his grenades.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "client/client.h"
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SendersE2E : ::testing::Test {
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    ServerProcess server{options()};
    std::unique_ptr<GameClient> a, b;

    static ServerOptions options() {
        ServerOptions o;
        o.config = {{"gamemode", "ctf"}, {"seed", "5150"}};
        return o;
    }
    std::unique_ptr<GameClient> connect() {
        auto c = std::make_unique<GameClient>();
        EXPECT_TRUE(c->ok()) << c->error();
        EXPECT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(),
                               kTestDeadlineMs));
        return c;
    }
    // Pumps both clients until `done` holds; false at the deadline.
    template <class Done>
    bool pump_until(Done done) {
        const auto end = Clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        while (Clock::now() < end) {
            a->pump(5);
            b->pump(5);
            if (done()) return true;
        }
        return false;
    }
    bool join(GameClient& c, int team) {
        const size_t spawns = c.count(kMsgPlayerSpawn);
        return c.send_join(team, 0, team == 0 ? "Alpha" : "Bravo") &&
               pump_until([&] { return c.count(kMsgPlayerSpawn) > spawns; });
    }
    // A chat line from b to everyone playing, and a's copy of it: whatever
    // the server relayed to a before it has then arrived (one ordered channel).
    bool mark() {
        const size_t lines = a->count(kMsgChatMessage);
        return b->send_chat(1, "mark") && pump_until([&] { return a->count(kMsgChatMessage) > lines; });
    }
};

TEST_F(SendersE2E, AGrenadeBeforeTheJoinAfterAMapChangeIsNotThrown) {
    ASSERT_TRUE(server.start()) << server.error();
    a = connect();
    b = connect();
    ASSERT_TRUE(pump_until([&] { return a->count(kMsgGameState) == 1 && b->count(kMsgGameState) == 1; }));
    ASSERT_TRUE(join(*a, 0));
    ASSERT_TRUE(join(*b, 1));

    // The map is loaded again ten seconds later and sent to everyone.
    ASSERT_TRUE(server.type_line("map reset"));
    ASSERT_TRUE(pump_until([&] { return a->count(kMsgGameState) == 2 && b->count(kMsgGameState) == 2; }));
    ASSERT_TRUE(join(*a, 0));

    // b is on no team now, with the three grenades of its last life.
    ASSERT_TRUE(b->send_grenade(0.5f));
    ASSERT_TRUE(mark());
    EXPECT_EQ(a->count(kMsgGrenadeThrow), 0u);

    // Once b has joined again, its grenade flies as any other.
    ASSERT_TRUE(join(*b, 1));
    ASSERT_TRUE(b->send_grenade(0.5f));
    ASSERT_TRUE(mark());
    EXPECT_EQ(a->count(kMsgGrenadeThrow), 1u);

    a->disconnect(200);
    b->disconnect(200);
    EXPECT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
