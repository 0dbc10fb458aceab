// A client on a slow link joins a full server of playing bots: the real
// program, 31 bots on loopback, and the joiner behind a relay of 1 Mbit/s
// each way. Everything sent to it while its map comes is held for it; it
// must not be owed so much that the server gives up on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/bot.h"
#include "client/client.h"
#include "core/texts.h"
#include "linksim/link_sim.h"
#include "support/deadline.h"
#include "support/server_process.h"
#include "support/server_text.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBots = 31;
constexpr int kUpdatesToSee = 20;  // WorldUpdates after its own spawn: two seconds of play

bool own_spawn_at(const GameClient& c, const Received& r) {
    PlayerSpawnMsg m;
    return c.own_id() >= 0 && r.id == kMsgPlayerSpawn && read_message(r.bytes.data(), r.bytes.size(), m) &&
           m.player_id == c.own_id();
}

// What the joiner saw, from its received packets.
struct Seen {
    bool spawned = false;
    int updates_after_spawn = 0;
    bool own_slot_in_update = false;  // the last update places it
};

Seen seen_by(const GameClient& c) {
    Seen s;
    for (const Received& r : c.received()) {
        if (own_spawn_at(c, r)) s.spawned = true;
        if (!s.spawned || r.id != kMsgWorldUpdate) continue;
        s.updates_after_spawn += 1;
        WorldUpdateMsg u;
        s.own_slot_in_update = read_message(r.bytes.data(), r.bytes.size(), u) && u.pos[c.own_id()].x > 0.0f;
    }
    return s;
}

// Flat ground at z 40 whose four top voxels each have a colour of their own:
// zlib finds little to take out, so the map is about 4 MB compressed, half
// a minute at 1 Mbit/s (the generated map is under 1 MB: eight seconds).
std::string write_noisy_map(const TempFolder& folder) {
    constexpr int kTop = 40, kColoured = 4;
    std::mt19937 rng(5);
    std::string bytes;
    bytes.reserve(262144u * 4u * (1 + kColoured));
    for (int column = 0; column < 262144; ++column) {
        bytes += {0, static_cast<char>(kTop), static_cast<char>(kTop + kColoured - 1), 0};
        for (int k = 0; k < kColoured; ++k) {
            const uint32_t colour = 0x7f000000u | (rng() & 0xffffffu);
            for (int b = 0; b < 4; ++b) bytes += static_cast<char>(colour >> (8 * b));
        }
    }
    EXPECT_TRUE(folder.write("noisy.vxl", bytes));
    return folder.file("noisy.vxl");
}

struct Lobby {
    TempFolder maps;
    ServerProcess server{options(maps)};
    BotSettings settings;
    std::vector<std::unique_ptr<Bot>> bots;

    static ServerOptions options(const TempFolder& maps) {
        ServerOptions o;
        o.config = {{"gamemode", "ctf"}, {"seed", "7"}, {"map", "noisy"}};
        o.maps = {{write_noisy_map(maps), "noisy.vxl"}};
        return o;
    }

    void tick() {
        for (auto& b : bots) bot_tick(*b, settings);
    }
    bool all_playing() const {
        for (const auto& b : bots)
            if (b->phase != Bot::Phase::playing) return false;
        return true;
    }
    const Bot* failed_bot() const {
        for (const auto& b : bots)
            if (b->phase == Bot::Phase::failed) return b.get();
        return nullptr;
    }
};

}  // namespace

// Two joiners, one after the other, in the free slot: one that asks to join
// as soon as it is connected (on a team at once, so the WorldUpdates and
// the bots' key relays reach its hold as well), one that asks once it has
// its map. Each must get the map, spawn and then see the game go on.
TEST(SlowJoinEndToEnd, AJoinerOnAOneMegabitLinkGetsItsMapAndPlays) {
    Lobby lobby;
    ASSERT_TRUE(lobby.server.start()) << lobby.server.error();
    BotSettings& s = lobby.settings;
    s.port = static_cast<uint16_t>(lobby.server.port());
    s.checksum = lobby.server.client_checksum();
    s.connect_timeout = kTestDeadlineSeconds;
    s.join_timeout = kTestDeadlineSeconds;
    s.play = true;
    s.map = std::make_shared<BotMap>();
    for (int i = 0; i < kBots; ++i) lobby.bots.push_back(bot_start(s, i));

    const auto end = Clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
    while (!lobby.all_playing() && lobby.failed_bot() == nullptr && Clock::now() < end) {
        lobby.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_EQ(lobby.failed_bot(), nullptr) << bot_report(*lobby.failed_bot());
    ASSERT_TRUE(lobby.all_playing());

    RelaySettings link;
    link.target_port = static_cast<uint16_t>(lobby.server.port());
    for (LinkSettings* way : {&link.up, &link.down}) {
        way->rate_kbit = 1000;
        way->queue_bytes = 64 * 1024;  // half a second at the rate
        way->delay_ms = 20;
    }
    link.down.seed = 2;
    LinkRelay relay;
    std::string error;
    ASSERT_TRUE(relay.open(link, error)) << error;
    relay.start();

    const std::string removed = text_of(lobby.server, kTextMapTransferFailed, kBots);
    ASSERT_FALSE(removed.empty());
    int client = 0;
    for (const bool join_at_once : {true, false}) {
        const char* name = join_at_once ? "early" : "late";
        SCOPED_TRACE(name);
        GameClient slow;
        ASSERT_TRUE(slow.ok()) << slow.error();
        ASSERT_TRUE(slow.start_connect("127.0.0.1", relay.port(), s.checksum));
        bool asked = false;
        const auto started = Clock::now();
        double map_seconds = 0.0;
        const auto until = Clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        while (Clock::now() < until && slow.state() != GameClient::State::disconnected) {
            lobby.tick();
            slow.pump(0);
            if (slow.connected() && !asked && (join_at_once || (slow.map().complete() && slow.own_id() >= 0))) {
                ASSERT_TRUE(slow.send_join(0, 0, name));
                asked = true;
            }
            if (map_seconds == 0.0 && slow.map().complete())
                map_seconds = std::chrono::duration<double>(Clock::now() - started).count();
            if (seen_by(slow).updates_after_spawn >= kUpdatesToSee) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(lobby.failed_bot(), nullptr) << bot_report(*lobby.failed_bot());
        EXPECT_EQ(lobby.server.read_stdout().find(removed), std::string::npos) << removed;
        ASSERT_TRUE(slow.connected()) << "disconnected (" << slow.disconnect_data() << ")";
        ASSERT_TRUE(slow.map().complete()) << slow.map().error;
        EXPECT_EQ(slow.own_id(), kBots);
        EXPECT_EQ(slow.count(kMsgExistingPlayer), static_cast<size_t>(kBots)) << "every bot was on a team";
        const Seen seen = seen_by(slow);
        EXPECT_TRUE(seen.spawned);
        EXPECT_GE(seen.updates_after_spawn, kUpdatesToSee);
        EXPECT_TRUE(seen.own_slot_in_update) << "the server has it playing";
        const RelayStats rs = relay.client_stats(client++);
        std::printf("slow joiner (%s): map of %zu compressed bytes in %.1f s; link down: %llu bytes delivered, "
                    "%llu datagrams dropped by the queue\n",
                    name, slow.map().compressed.size(),
                    map_seconds, static_cast<unsigned long long>(rs.down.bytes_delivered),
                    static_cast<unsigned long long>(rs.down.packets_dropped));
        slow.disconnect(500);
        // The slot is free again before the next joiner comes.
        const auto gone = Clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        while (Clock::now() < gone &&
               lobby.server.read_stdout().find(text_of(lobby.server, 53, name)) == std::string::npos) {
            lobby.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    relay.stop();
    for (auto& b : lobby.bots) b->client->disconnect(200);
    ASSERT_TRUE(lobby.server.type_line("quit"));
    EXPECT_EQ(lobby.server.wait_exit(), 0);
}
