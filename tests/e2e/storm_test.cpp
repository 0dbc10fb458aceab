// Connect and disconnect storms against the real program: many short
// connections from as many local ports, some leaving at once, some after the
// join request, a few vanishing so that the server must time them out; then
// connections from the last kicked address. Afterwards the server must hold
// no slot and no ENet peer: its status shows nobody, and a full server's
// worth of new clients all get in.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "core/texts.h"
#include "support/server_text.h"
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

constexpr int kWait = kTestDeadlineMs;
constexpr int kSlots = 32;

// How one cycle ends.
enum class Leave {
    at_connect,     // disconnect right after the connection is up
    after_join,     // send the join request at once (the map still coming), then disconnect
    after_spawn,    // take the whole map, join, wait for the spawn, then disconnect
    without_a_word  // go silent: the server times the peer out
};

struct StormPlan {
    int cycles = 1000;
    int parallel = 16;         // connections under way at once
    int silent_every = 100;    // one cycle in this many vanishes (they hold a slot until the time-out)
    int full_join_every = 25;  // one in this many takes the whole map and spawns
    const char* local_address = nullptr;  // null: 127.0.0.1
};

struct StormResult {
    int done = 0, failed = 0, told = 0, silent = 0, joins = 0, spawns = 0;
    double seconds = 0.0;
    std::string first_failure;
};

Leave leave_of(const StormPlan& plan, int i) {
    if (plan.silent_every > 0 && i % plan.silent_every == plan.silent_every - 1) return Leave::without_a_word;
    if (plan.full_join_every > 0 && i % plan.full_join_every == plan.full_join_every / 2) return Leave::after_spawn;
    return i % 2 == 0 ? Leave::at_connect : Leave::after_join;
}

// True once the client has seen the spawn of its own player (others'
// spawns reach it too).
bool has_own_spawn(const GameClient& c) {
    if (c.own_id() < 0) return false;
    for (const Received& r : c.received()) {
        PlayerSpawnMsg m;
        if (r.id == kMsgPlayerSpawn && read_message(r.bytes.data(), r.bytes.size(), m) && m.player_id == c.own_id())
            return true;
    }
    return false;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the cycles, `plan.parallel` at a time, each on a client of its own
// (so from a port of its own). Every wait is bounded by the test deadline.
StormResult run_storm(const ServerProcess& server, const StormPlan& plan) {
    struct Cycle {
        std::unique_ptr<GameClient> client;
        Leave leave = Leave::at_connect;
        bool joined = false;
        double started = 0.0;
    };
    StormResult r;
    std::vector<Cycle> live;
    int next = 0;
    const double t0 = seconds_now();
    auto fail = [&](const std::string& why) {
        if (r.failed++ == 0) r.first_failure = why;
    };
    while (next < plan.cycles || !live.empty()) {
        while (next < plan.cycles && static_cast<int>(live.size()) < plan.parallel) {
            Cycle c;
            c.client = std::make_unique<GameClient>(plan.local_address);
            c.leave = leave_of(plan, next++);
            c.started = seconds_now();
            if (!c.client->ok() ||
                !c.client->start_connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum())) {
                fail("cannot start a connection: " + c.client->error());
                continue;
            }
            live.push_back(std::move(c));
        }
        for (size_t i = 0; i < live.size();) {
            Cycle& c = live[i];
            GameClient& g = *c.client;
            g.pump(0);
            bool finished = false;
            if (g.state() == GameClient::State::disconnected) {
                fail("the server ended a connection (" + std::to_string(g.disconnect_data()) + ")");
                finished = true;
            } else if (g.connected()) {
                switch (c.leave) {
                case Leave::at_connect:
                    g.leave(true);
                    r.told += 1;
                    finished = true;
                    break;
                case Leave::after_join:
                    if (g.send_join(0, 0, "storm")) r.joins += 1;
                    g.leave(true);
                    r.told += 1;
                    finished = true;
                    break;
                case Leave::after_spawn:
                    if (!c.joined && g.map().complete() && g.own_id() >= 0) {
                        c.joined = g.send_join(1, 0, "storm");
                        if (c.joined) r.joins += 1;
                    }
                    if (c.joined && has_own_spawn(g)) {
                        r.spawns += 1;
                        g.leave(true);
                        r.told += 1;
                        finished = true;
                    }
                    if (g.map().failed()) {
                        fail("map transfer failed: " + g.map().error);
                        finished = true;
                    }
                    break;
                case Leave::without_a_word:
                    g.leave(false);
                    r.silent += 1;
                    finished = true;
                    break;
                }
            }
            if (!finished && seconds_now() - c.started > kTestDeadlineSeconds) {
                fail("no progress within the deadline");
                finished = true;
            }
            if (finished) {
                r.done += 1;
                live.erase(live.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        // The server's frame is 1/60 s: looking more often only burns the core it needs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.seconds = seconds_now() - t0;
    return r;
}

class StormE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    static void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.wait_for_output(text_of(server, 83), kWait)) << server.read_stdout();
    }


    static size_t count_of(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Asks `status` until the server holds no slot: the player count is 0
    // and no slot is listed. Peers that vanished are held until ENet's
    // time-out, so this may take up to half a minute.
    static bool wait_until_empty(ServerProcess& server) {
        const std::string players_none = text_of(server, 111, 0, kSlots);
        const std::string header = text_of(server, 109, "ctf");
        const std::string nobody = text_of(server, 114);
        const double deadline = seconds_now() + kTestDeadlineSeconds;
        while (seconds_now() < deadline) {
            const size_t before = count_of(server.read_stdout(), header);
            if (!server.type_line("status")) return false;
            while (seconds_now() < deadline) {
                // The reply is written in one piece (flushed at its end).
                const std::string out = server.read_stdout();
                if (count_of(out, header) > before) {
                    const std::string reply = out.substr(out.rfind(header));
                    if (reply.find(players_none) != std::string::npos && reply.find(nobody) != std::string::npos)
                        return true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }

    // A client from `local` that has the map, has joined and has spawned.
    static std::unique_ptr<GameClient> join(ServerProcess& server, const char* local, const char* name) {
        auto c = std::make_unique<GameClient>(local);
        EXPECT_TRUE(c->ok()) << c->error();
        EXPECT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        EXPECT_NE(c->wait_for(kMsgGameState, kWait), nullptr);
        EXPECT_TRUE(c->send_join(0, 0, name));
        EXPECT_NE(c->wait_for(kMsgPlayerSpawn, kWait), nullptr);
        return c;
    }

    // A full server's worth of clients all connect, take the map and spawn:
    // one leaked slot or ENet peer would leave one of them out. `also` (when
    // given) is a client kept alive meanwhile: whatever the server holds for
    // it must not count.
    static void all_slots_take_players(ServerProcess& server, GameClient* also = nullptr) {
        std::vector<std::unique_ptr<GameClient>> clients;
        for (int i = 0; i < kSlots; ++i) {
            clients.push_back(std::make_unique<GameClient>());
            ASSERT_TRUE(clients.back()->start_connect("127.0.0.1", static_cast<uint16_t>(server.port()),
                                                      server.client_checksum()));
        }
        std::vector<bool> joined(kSlots, false), spawned(kSlots, false);
        int left = kSlots;
        const double deadline = seconds_now() + kTestDeadlineSeconds;
        while (left > 0 && seconds_now() < deadline) {
            if (also != nullptr) also->pump(0);
            for (int i = 0; i < kSlots; ++i) {
                GameClient& c = *clients[static_cast<size_t>(i)];
                c.pump(0);
                if (!joined[i] && c.map().complete() && c.own_id() >= 0) joined[i] = c.send_join(i % 2, 0, "full");
                if (joined[i] && !spawned[i] && has_own_spawn(c)) {
                    spawned[i] = true;
                    --left;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < kSlots; ++i)
            EXPECT_TRUE(spawned[i]) << "client " << i << " did not get in (state "
                                    << static_cast<int>(clients[static_cast<size_t>(i)]->state()) << ")";
        for (auto& c : clients) c->disconnect(2000);
    }
};

// The cycle count can be raised for a longer storm by hand:
// VXG_STORM_CYCLES=5000 build/tests/test_e2e --gtest_filter=StormE2E.*
int storm_cycles() {
    const char* v = std::getenv("VXG_STORM_CYCLES");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 1000;
}

TEST_F(StormE2E, AThousandShortConnectionsLeaveNoSlotOrPeerHeld) {
    ServerProcess server;
    start(server);
    StormPlan plan;
    plan.cycles = storm_cycles();
    const StormResult r = run_storm(server, plan);
    std::printf("storm: %d cycles in %.1f s (%d told, %d silent, %d join requests, %d spawns), %d failed\n", r.done,
                r.seconds, r.told, r.silent, r.joins, r.spawns, r.failed);
    EXPECT_EQ(r.failed, 0) << r.first_failure;
    EXPECT_EQ(r.done, plan.cycles);
    EXPECT_GT(r.silent, 0);
    EXPECT_GT(r.spawns, 0);

    ASSERT_TRUE(wait_until_empty(server)) << server.read_stdout().substr(0, 4000);
    all_slots_take_players(server);
    EXPECT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(kWait), 0) << server.read_stderr();
}

TEST_F(StormE2E, ConnectionsFromTheLastKickedAddressHoldNothing) {
    ServerProcess server;
    start(server);
    auto alpha = join(server, nullptr, "Alpha");
    ASSERT_EQ(alpha->own_id(), 0);
    ASSERT_TRUE(server.type_line("kick 0"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 40, "Alpha"), kWait)) << server.read_stdout();

    // 127.0.0.1 is now the last kicked address: its connections are taken by
    // ENet and dropped by the server, whether they leave, vanish or stay.
    StormPlan plan;
    plan.cycles = 40;
    plan.parallel = 8;
    plan.silent_every = 4;
    plan.full_join_every = 0;
    const StormResult r = run_storm(server, plan);
    EXPECT_EQ(r.failed, 0) << r.first_failure;
    GameClient stays;
    ASSERT_TRUE(stays.connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
    // A client from another address takes slot 0 again: the kicked
    // connections took none.
    auto bravo = join(server, "127.0.0.2", "Bravo");
    EXPECT_EQ(bravo->own_id(), 0);
    stays.pump(0);
    EXPECT_EQ(stays.count(kMsgMapStart), 0u);
    EXPECT_EQ(stays.own_id(), -1);

    // Kicking another address lifts the lock on 127.0.0.1.
    ASSERT_TRUE(server.type_line("kick 0"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 40, "Bravo"), kWait)) << server.read_stdout();
    ASSERT_TRUE(wait_until_empty(server)) << server.read_stdout().substr(0, 4000);
    // The kicked address's connection that stayed must hold no ENet peer:
    // all 32 of the host's peers take new players while it is still there.
    all_slots_take_players(server, &stays);
    EXPECT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(kWait), 0) << server.read_stderr();
}

}  // namespace
