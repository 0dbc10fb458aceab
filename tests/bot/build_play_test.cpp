// The building behaviour inside the playing bot, against the real server:
// random play digs, builds and chats within the rules in both modes (and
// walks to territories in territory control), and a script mixes movement
// and building verbs.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_behaviour.h"
#include "build_play.h"
#include "client/bot.h"
#include "client/bot_play.h"
#include "game/movement.h"
#include "support/deadline.h"
#include "support/server_process.h"
#include "world/queries.h"
#include "world/world.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Game {
    ServerProcess server;
    BotSettings settings;
    BotScript script;
    std::vector<std::unique_ptr<Bot>> bots;

    explicit Game(const char* mode) : server(options(mode)) {}
    static ServerOptions options(const char* mode) {
        ServerOptions o;
        o.config = {{"gamemode", mode}, {"seed", "99"}};
        return o;
    }
    void start(int count, bool play) {
        build_play_register();
        ASSERT_EQ(enet_initialize(), 0);
        ASSERT_TRUE(server.start()) << server.error();
        settings.port = static_cast<uint16_t>(server.port());
        settings.checksum = server.client_checksum();
        settings.connect_timeout = 60.0;
        settings.join_timeout = 90.0;
        settings.play = play;
        settings.script = &script;
        settings.map = std::make_shared<BotMap>();
        for (int i = 0; i < count; ++i) bots.push_back(bot_start(settings, i));
    }
    // Ticks the bots at about 60 Hz until `done` holds; false on a failed bot
    // or at the deadline.
    template <class Done>
    bool run_until(Done done) {
        const auto end = Clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        while (Clock::now() < end) {
            for (auto& b : bots) bot_tick(*b, settings);
            for (auto& b : bots) {
                EXPECT_NE(b->phase, Bot::Phase::failed) << b->failure;
                if (b->phase == Bot::Phase::failed) return false;
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return false;
    }
    void stop() {
        for (auto& b : bots) b->client->disconnect(200);
        EXPECT_TRUE(server.type_line("quit"));
        EXPECT_EQ(server.wait_exit(), 0);
        enet_deinitialize();
    }
};

uint64_t relayed(const BuildState& st) { return st.relayed_kind[0] + st.relayed_kind[1] + st.relayed_kind[2]; }

float distance_to_target(const BuildState& st) {
    Vec3 t;
    if (!build_target(st, t)) return -1.0f;
    const float dx = t.x - st.pos.x, dy = t.y - st.pos.y;
    return std::sqrt(dx * dx + dy * dy);
}

void swarm_in(const char* mode) {
    Game g(mode);
    ASSERT_NO_FATAL_FAILURE(g.start(4, true));
    const bool tc = std::string(mode) == "tc";
    std::vector<float> first_distance(g.bots.size(), -1.0f);
    bool walked = !tc;
    const bool ok = g.run_until([&] {
        bool enough = true;
        for (size_t i = 0; i < g.bots.size(); ++i) {
            const Bot& b = *g.bots[i];
            const BuildState* st = b.play ? build_play_state(*b.play) : nullptr;
            if (b.phase != Bot::Phase::playing || st == nullptr || !b.play->alive) {
                enough = enough && st != nullptr && relayed(*st) >= 6 && st->chat_sent >= 2;
                continue;
            }
            // Every kind of action, several times, and both chats.
            enough = enough && st->relayed_kind[0] >= 1 && st->relayed_kind[1] >= 1 && st->relayed_kind[2] >= 1 &&
                     relayed(*st) >= 6 && st->chat_sent >= 2;
            const float d = distance_to_target(*st);
            if (d < 0.0f) continue;
            if (first_distance[i] < 0.0f) first_distance[i] = d;
            // Nearer a territory than where it started, or standing on one.
            if (d < 16.0f || d < first_distance[i] - 8.0f) walked = true;
        }
        return enough && walked;
    });
    EXPECT_TRUE(ok) << "walked toward a territory: " << walked;
    for (size_t i = 0; i < g.bots.size(); ++i) {
        SCOPED_TRACE(i);
        const Bot& b = *g.bots[i];
        ASSERT_TRUE(b.play);
        const BuildState* st = build_play_state(*b.play);
        ASSERT_NE(st, nullptr);
        EXPECT_TRUE(st->ground.top.empty());  // the shared map is the ground, no copy of its own
        EXPECT_GE(relayed(*st) * 10, st->actions_sent * 7) << bot_report(b);  // most accepted
        EXPECT_TRUE(b.client->connected()) << "kicked? " << bot_report(b);
        EXPECT_EQ(b.client->count(kMsgPlayerNotice), 0u);
        EXPECT_NE(bot_report(b).find("building sent build"), std::string::npos) << bot_report(b);
    }
    g.stop();
}

}  // namespace

TEST(BuildPlay, RandomPlayBuildsDigsAndChatsInCaptureTheFlag) { swarm_in("ctf"); }
TEST(BuildPlay, RandomPlayBuildsDigsChatsAndWalksToTerritories) { swarm_in("tc"); }

TEST(BuildPlay, AScriptMixesMovementAndBuildingVerbs) {
    Game g("ctf");
    ASSERT_NO_FATAL_FAILURE(g.start(1, false));
    Bot& b = *g.bots[0];
    size_t chats = 0;
    b.on_packet = [&](const Received& r) {
        if (r.id == kMsgChatMessage) ++chats;
    };
    // The script is written once the map is known: cells next to the spawn.
    ASSERT_TRUE(g.run_until([&] { return b.phase == Bot::Phase::playing; }));
    const World& w = *g.settings.map->world;
    const int sx = static_cast<int>(std::floor(b.spawn.x)), sy = static_cast<int>(std::floor(b.spawn.y));
    const int f = floor_height(w, sx, sy);
    int dx = -1, dy = -1;
    for (int y = sy - 2; y <= sy + 2 && dx < 0; ++y)
        for (int x = sx - 2; x <= sx + 2 && dx < 0; ++x) {
            if (x == sx && y == sy) continue;
            const int h = floor_height(w, x, y);
            if (h >= f - 2 && h <= f && h < 61) {  // the stack above it stays in reach
                dx = x;
                dy = y;
            }
        }
    ASSERT_GE(dx, 0) << "no column near the spawn to dig";
    const int dz = floor_height(w, dx, dy);
    const int bx = sx + (dx == sx + 2 ? -2 : 2), by = sy;  // a block needs no reach
    const int bz = floor_height(w, bx, by) - 1;
    ASSERT_GE(bz, 0);
    const std::string text = "0 keys forward\n"
                             "+0.5 jump\n"
                             "+0.5 keys none\n"
                             "+0.3 moveto " + std::to_string(sx + 0.5) + " " + std::to_string(sy + 0.5) + "\n"
                             "+0.3 dig " + std::to_string(dx) + " " + std::to_string(dy) + " " + std::to_string(dz) + "\n"
                             "+0.3 build " + std::to_string(bx) + " " + std::to_string(by) + " " + std::to_string(bz) + "\n"
                             "+0.3 stack " + std::to_string(dx) + " " + std::to_string(dy) + " " + std::to_string(dz + 1) + "\n"
                             "+0.3 colour 20c040\n"
                             "+0.3 say hello from a script\n"
                             "+0.3 teamsay and to the team\n"
                             "+0.3 crouch on\n";
    std::string error;
    ASSERT_TRUE(bot_script_parse(text, g.script, error)) << error;
    const BuildState* st = nullptr;
    EXPECT_TRUE(g.run_until([&] {
        st = build_play_state(*b.play);
        return b.play->script_pos == g.script.actions.size() && st != nullptr && st->relayed_kind[0] >= 1 &&
               st->relayed_kind[1] >= 1 && st->relayed_kind[2] >= 1 && chats >= 2;
    })) << bot_report(b) << "\nchat lines back: " << chats;
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->sent_kind[0], 1u);
    EXPECT_EQ(st->sent_kind[1], 1u);
    EXPECT_EQ(st->sent_kind[2], 1u);
    EXPECT_EQ(st->colour, 0x20C040u);
    EXPECT_EQ(b.play->keys & kKeyCrouch, kKeyCrouch);  // the movement verb after them ran too
    // The block stands in the shared map, applied from the relay.
    EXPECT_TRUE(g.run_until([&] { return floor_height(w, bx, by) == bz; }));
    g.stop();
}

TEST(BuildPlay, BuildingVerbsAreCheckedWhenTheScriptIsRead) {
    build_play_register();
    BotScript s;
    std::string error;
    EXPECT_TRUE(bot_script_parse("0 dig 1 2 3\n1 say hi all\n2 @1 team 1\n3 weapon 2\n4 keys forward\n", s, error))
        << error;
    EXPECT_EQ(s.actions.size(), 5u);
    for (const char* bad : {"0 dig 1 2 63\n", "0 build 1 2\n", "0 team 2\n", "0 colour xyz\n", "0 say\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(bot_script_parse(bad, s, error));
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    }
}

// The view of an honest bot turns at a person's pace, however far it has to
// turn and however long its step: the server takes a swing in one report
// for a snap.
TEST(BotView, TurnsAtAPersonsPace) {
    Player q;
    set_orientation(q, 1.0f, 0.0f, 0.0f);
    const float target_yaw = 3.0f, target_pitch = -0.4f;
    for (double step : {0.005, 0.016, 0.1, 0.5}) {
        set_orientation(q, 1.0f, 0.0f, 0.0f);
        for (int i = 0; i < 200; ++i) {
            const Vec3 before = q.forward;
            bot_turn_view(q, target_yaw, target_pitch, step);
            const float dot = before.x * q.forward.x + before.y * q.forward.y + before.z * q.forward.z;
            const float degrees = std::acos(std::min(1.0f, dot)) * 180.0f / 3.14159265f;
            // At most 240 degrees a second on each of yaw and pitch, over at most 0.1 s.
            EXPECT_LE(degrees, 4.2 * std::min(step, 0.1) * 180.0 / 3.14159265 * std::sqrt(2.0) + 0.01) << step;
        }
        EXPECT_NEAR(std::atan2(q.forward.y, q.forward.x), target_yaw, 1e-3) << step;
        EXPECT_NEAR(std::asin(q.forward.z), target_pitch, 1e-3) << step;
    }
}
