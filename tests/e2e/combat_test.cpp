// Bots that play against the real program: a fight with a death and the
// respawn, and a grenade hole that a client joining later finds in its map.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "client/bot.h"
#include "support/server_process.h"
#include "world/world.h"

namespace {

using Clock = std::chrono::steady_clock;

ServerOptions ctf_options(const char* seed) {
    ServerOptions o;
    o.config = {{"gamemode", "ctf"}, {"seed", seed}};
    return o;
}

struct Match {
    ServerProcess server{ctf_options("11")};
    BotSettings settings;
    BotScript script;
    std::vector<std::unique_ptr<Bot>> bots;

    void start(const char* script_text, int count) {
        ASSERT_TRUE(server.start()) << server.error();
        std::string error;
        ASSERT_TRUE(bot_script_parse(script_text, script, error)) << error;
        settings.port = static_cast<uint16_t>(server.port());
        settings.checksum = server.client_checksum();
        settings.connect_timeout = 30.0;
        settings.join_timeout = 90.0;
        settings.script = &script;
        settings.map = std::make_shared<BotMap>();
        for (int i = 0; i < count; ++i) bots.push_back(bot_start(settings, i));
    }
    // Ticks every bot at about 60 Hz until `done` holds or the deadline.
    template <class Done>
    bool run_until(Done done) {
        const auto end = Clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        while (Clock::now() < end) {
            for (auto& b : bots) bot_tick(*b, settings);
            for (auto& b : bots)
                if (b->phase == Bot::Phase::failed) return false;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return false;
    }
    void stop() {
        for (auto& b : bots) b->client->disconnect(200);
        EXPECT_TRUE(server.type_line("quit"));
        EXPECT_EQ(server.wait_exit(), 0);
    }
};

// A map built from transferred bytes, to look at its voxels.
std::shared_ptr<BotMap> map_of(const std::vector<uint8_t>& image) {
    BotPlay p;
    p.map = std::make_shared<BotMap>();
    EXPECT_TRUE(bot_play_load_map(p, image));
    return p.map;
}

TEST(CombatEndToEnd, TwoBotsFightOneDiesAndRespawnsFiveSecondsLater) {
    Match m;
    m.start(R"(
        0.5 @1 approach 20     # bot 1 walks up to bot 0
        0   @0 near 40         # bot 0 waits for it
        +0.5 @0 aim head
        +0.1 @0 fire on
        +0.3 @0 hit head       # rifle: 100, dead at once
        +0.2 @0 fire off
    )",
            2);
    Bot& shooter = *m.bots[0];
    Bot& victim = *m.bots[1];
    const bool ok = m.run_until(
        [&] { return victim.play && victim.play->stats.respawns == 1; });
    for (auto& b : m.bots) SCOPED_TRACE(bot_report(*b));
    ASSERT_TRUE(ok) << bot_report(shooter) << "\n" << bot_report(victim);
    EXPECT_EQ(shooter.play->stats.kills, 1);
    EXPECT_EQ(shooter.play->stats.deaths, 0);
    EXPECT_EQ(victim.play->stats.deaths, 1);
    EXPECT_EQ(victim.client->count(kMsgKillNotice), 1u);
    // Five calendar seconds: at least four of real time; the upper bound only
    // catches a respawn that never waited for the clock (a loaded machine may
    // hold frames up).
    const double waited = victim.play->stats.last_respawn - victim.play->stats.last_death;
    EXPECT_GT(waited, 3.9);
    EXPECT_LT(waited, 10.0);
    EXPECT_TRUE(victim.play->alive);
    m.stop();
}

TEST(CombatEndToEnd, AGrenadeDigsItsCubeAndALaterClientGetsTheHole) {
    Match m;
    m.start(R"(
        1.0 @0 look 0 0 0.2    # straight down, gently: it comes to rest on the ground
        +0.2 @0 grenade 1.0
    )",
            1);
    Bot& thrower = *m.bots[0];
    ASSERT_TRUE(m.run_until([&] { return thrower.play && thrower.play->stats.has_blast; }))
        << bot_report(thrower);
    const int* c = thrower.play->stats.last_blast;
    const auto before = map_of(thrower.client->map().image);

    GameClient late;
    ASSERT_TRUE(late.connect("127.0.0.1", static_cast<uint16_t>(m.server.port()), m.server.client_checksum(), 10000));
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!late.map().complete() && !late.map().failed() && Clock::now() < end) late.pump(20);
    ASSERT_TRUE(late.map().complete()) << late.map().error;
    const auto after = map_of(late.map().image);

    int dug = 0;
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dz = -1; dz <= 1; ++dz) {
                const int x = c[0] + dx, y = c[1] + dy, z = c[2] + dz;
                if (z < 0 || z > 62) continue;
                EXPECT_FALSE(is_solid_in_map(*after->world, x, y, z)) << x << " " << y << " " << z;
                if (is_solid_in_map(*before->world, x, y, z)) ++dug;
            }
        }
    }
    EXPECT_GT(dug, 0) << "the blast at " << c[0] << " " << c[1] << " " << c[2] << " removed nothing";
    late.disconnect(200);
    m.stop();
}

TEST(CombatEndToEnd, TheBotProgramPlaysAndReports) {
    // Random play switched on by a script, so that the run ends a few seconds
    // after each bot has joined, however long the joins take.
    ServerOptions options = ctf_options("12");
    options.files.push_back({"play.txt", "0 play on\n3 wait\n"});
    ServerProcess server{options};
    ASSERT_TRUE(server.start()) << server.error();
    const std::string out_file = server.folder() + "/bot_out.txt";
    const std::string cmd = std::string(VXG_BINARY_DIR) + "/tools/bot/vxg-bot --client " + server.folder() +
                            "/client.exe --port " + std::to_string(server.port()) + " --count 4 --script " +
                            server.folder() + "/play.txt > " + out_file + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string out = server.read_file("bot_out.txt");
    EXPECT_NE(out.find("summary: 4 joined, 0 failed of 4"), std::string::npos) << out;
    EXPECT_NE(out.find("play: kills"), std::string::npos) << out;
    EXPECT_NE(out.find("sent 0:"), std::string::npos) << out;  // position reports went out
    // Random play builds and digs too; the server accepts most of it.
    const size_t at = out.find("building: ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned long long sent = 0, accepted = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "building: %llu block actions sent, %llu relayed back", &sent, &accepted),
              2)
        << out;
    EXPECT_GT(accepted, 0u) << out;
    EXPECT_GE(accepted * 10, sent * 7) << out;
    EXPECT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
