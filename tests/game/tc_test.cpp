/*
 * Drives territory control frame by frame and checks the row of territories, the capture
 * arithmetic, the messages and the respawns. The fixture builds a flat map, installs the mode's
 * hooks, resets the game and then starts recording, so a test sees the messages it causes itself.
 * Many tests replace the row from the reset by five fixed territories, put players near one and
 * call the players-updated hook. Frame length and calendar are fixed, which makes progress
 * predictable: 0.05 a second for a lead of one player.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/ctf.h"
#include "game/player_ops.h"
#include "game/tc.h"
#include "net/net_test_support.h"
#include "support/test_map.h"

using namespace nettest;

namespace {

constexpr int64_t kNow = 2000;
constexpr float kFrame = 1.0f / 60.0f;

// Land (top 40) where x < 256, water elsewhere: half the map is land.
int half_land(int x, int) { return x < 256 ? 40 : 63; }

struct TcFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;

    void SetUp() override {
        // The map comes before on_reset, which counts its land; the recorder comes last, so the
        // reset's own messages are not in it.
        build_test_map(s->world, [](int, int) { return 40; });
        install_mode_hooks(s->game, 1);
        s->clock.source.calendar = [](void*) -> int64_t { return kNow; };
        s->clock.frame_dt = kFrame;
        s->game.hooks.on_reset(*s);
        rec = std::make_unique<Recorder>(*s);
    }
    Objective& t(int i) { return s->game.objectives[i]; }

    // Five territories in a row at fixed points, owners 0, 0, 2, 1, 1.
    void five_in_a_row() {
        Game& g = s->game;
        // The reset on an all-land map left seven territories; the lower count puts the last two
        // out of play.
        g.objective_count = 5;
        const int owners[5] = {0, 0, 2, 1, 1};
        for (int i = 0; i < 5; ++i) {
            t(i) = Objective{};
            t(i).position = Vec3{50.5f + 100.0f * static_cast<float>(i), 256.5f, 40.0f};
            t(i).owner = owners[i];
        }
        g.team_score[0] = 2;
        g.team_score[1] = 2;
    }

    Player& player(int id, int team, Vec3 eye) {
        Player& p = occupy(*s, id, team);
        init_player(p, id, team, 0, 2, 0, kDefaultBlockColour, "p");
        // Nearness is judged from the eye, so setting pos alone would not bring a player near a
        // territory.
        p.pos = eye;
        p.eye = eye;
        return p;
    }
    // Near a territory (within 16 in x and y) but not on it.
    Vec3 near(int i, float dx = 5.0f) { return Vec3{t(i).position.x + dx, t(i).position.y, 30.0f}; }
    Vec3 away() { return Vec3{500.5f, 10.5f, 30.0f}; }

    void frame(int64_t now = kNow) { s->game.hooks.on_players_updated(*s, now); }
    // Frames until a TerritoryCapture is sent; -1 after `limit`.
    int frames_until_capture(int limit) {
        // The recorder keeps earlier messages: clear it before the call, or an old capture would
        // be found in frame 1.
        for (int f = 1; f <= limit; ++f) {
            frame();
            for (const Event& e : rec->sends())
                if (e.id() == kMsgTerritoryCapture) return f;
        }
        return -1;
    }
    std::vector<Event> of_id(int id) const {
        std::vector<Event> out;
        for (const Event& e : rec->sends())
            if (e.id() == id) out.push_back(e);
        return out;
    }
};

}  // namespace

// The count is 3 plus one for each full 65536 columns of land: 65535 still gives 3, 131072 gives
// 5, and the full map of 512 x 512 = 262144 gives 7.
TEST(TcCount, TerritoriesFollowTheLand) {
    struct Case {
        uint32_t land;
        uint32_t n;
    } cases[] = {{0, 3}, {65535, 3}, {65536, 4}, {131072, 5}, {196608, 6}, {262143, 6}, {262144, 7}};
    for (const Case& c : cases) EXPECT_EQ(tc_territory_count(c.land), c.n) << c.land;
}

TEST_F(TcFixture, HalfLandGivesFiveStripsAndStartingOwners) {
    build_test_map(s->world, half_land);
    tc_reset(*s);
    const Game& g = s->game;
    ASSERT_EQ(g.objective_count, 5u);
    const int owners[5] = {0, 0, 2, 1, 1};
    for (int i = 0; i < 5; ++i) {
        const Rect& strip = g.placement_area[i];
        // 512 / 5 is 102 in whole numbers, so the strips end at 510 and the last two columns
        // belong to none.
        EXPECT_EQ(strip.x0, 102 * i);
        EXPECT_EQ(strip.x1, 102 * (i + 1));
        EXPECT_EQ(strip.y0, 128);
        EXPECT_EQ(strip.y1, 384);
        const Objective& o = g.objectives[i];
        EXPECT_EQ(o.owner, owners[i]) << i;
        // 2 stands for neither team, here as in owner.
        EXPECT_EQ(o.capturing_team, 2);
        EXPECT_EQ(o.rate, 0);
        EXPECT_EQ(o.progress, 0.0f);
        EXPECT_GE(o.position.x, static_cast<float>(strip.x0));
        EXPECT_LT(o.position.x, static_cast<float>(strip.x1));
        // The area reaches 32 to each side of the position and is cut at the map's edge: a
        // position of 20.5 would give 0 to 52.
        EXPECT_EQ(o.area.x0, std::max(static_cast<int>(o.position.x - 32.0f), 0));
        EXPECT_EQ(o.area.x1, std::min(static_cast<int>(o.position.x + 32.0f), 511));
    }
    EXPECT_EQ(g.team_score[0], 2);
    EXPECT_EQ(g.team_score[1], 2);

    // The owners of the other row lengths.
    struct Row {
        int top;  // whole map
        std::vector<int> owners;
    } rows[] = {{63, {0, 2, 1}}, {40, {0, 0, 0, 2, 1, 1, 1}}};
    for (const Row& r : rows) {
        build_test_map(s->world, [&r](int, int) { return r.top; });
        tc_reset(*s);
        ASSERT_EQ(s->game.objective_count, r.owners.size());
        for (size_t i = 0; i < r.owners.size(); ++i) EXPECT_EQ(t(static_cast<int>(i)).owner, r.owners[i]);
    }
}

TEST_F(TcFixture, GameStateCarriesTheRow) {
    five_in_a_row();
    GameStateMsg msg;
    s->game.hooks.fill_state(*s, msg);
    EXPECT_EQ(msg.game_mode, 1);
    EXPECT_EQ(msg.tc.count, 5u);
    EXPECT_EQ(msg.tc.territory[2].owner, 2);
    EXPECT_EQ(msg.tc.territory[4].pos.x, t(4).position.x);
    // An entry past the count reads as 0, which is also team 0's number, so a reader has to stop
    // at count.
    EXPECT_EQ(msg.tc.territory[5].owner, 0);
}

TEST_F(TcFixture, NeutralTerritoryIsTakenAfterAboutTwentySeconds) {
    five_in_a_row();
    // Two against one is a lead of one, so rate 1 or 0.05 a second: the capture takes 20 seconds.
    player(0, 0, near(2));
    player(1, 0, near(2, -5.0f));
    player(2, 1, near(2, 10.0f));
    frame();
    EXPECT_EQ(t(2).capturing_team, 0);
    EXPECT_EQ(t(2).rate, 1);
    auto progress = of_id(kMsgCaptureProgress);
    ASSERT_EQ(progress.size(), 1u);
    const auto m = read_as<CaptureProgressMsg>(progress[0]);
    EXPECT_EQ(m.index, 2);
    EXPECT_EQ(m.team, 0);
    EXPECT_EQ(m.rate, 1);
    EXPECT_EQ(m.progress, 0.0f);  // from before the frame's advance

    rec->clear();
    const int frames = frames_until_capture(2000);
    // The frame run before the clear had already advanced the progress, so it is added here.
    EXPECT_NEAR(frames + 1, 1200, 3);  // 20 s of 60 frames
    EXPECT_TRUE(of_id(kMsgCaptureProgress).empty());
    const auto captures = of_id(kMsgTerritoryCapture);
    ASSERT_EQ(captures.size(), 1u);
    // After the id come the territory, a flag that is 1 when the capture ends the round, and the
    // capturing team.
    EXPECT_EQ(captures[0].bytes, (std::vector<uint8_t>{kMsgTerritoryCapture, 2, 0, 0}));
    EXPECT_EQ(t(2).owner, 0);
    EXPECT_EQ(t(2).progress, 0.0f);
    EXPECT_EQ(t(2).rate, 0);
    EXPECT_EQ(s->game.team_score[0], 3);
    EXPECT_EQ(s->game.team_score[1], 2);

    // The next frame counts again, now as an owned territory being attacked.
    rec->clear();
    frame();
    // The attacker is now the team that does not own the territory. Team 0 still has one player
    // more, so the rate for team 1 is -1.
    EXPECT_EQ(t(2).capturing_team, 1);
    EXPECT_TRUE(of_id(kMsgCaptureProgress).empty());  // rate -1 from 0 progress
}

TEST_F(TcFixture, MajorityChangeRestartsTheProgressSilently) {
    five_in_a_row();
    player(0, 0, near(2));
    player(1, 0, near(2));
    player(2, 1, near(2));
    for (int i = 0; i < 300; ++i) frame();
    EXPECT_NEAR(t(2).progress, 0.25f, 0.01f);
    // Now three against two for team 1. The lead is one as before, so the rate stays 1 and no
    // message goes out; what team 0 had gained is not carried over.
    player(3, 1, near(2));
    player(4, 1, near(2));
    rec->clear();
    frame();
    EXPECT_EQ(t(2).capturing_team, 1);
    EXPECT_EQ(t(2).rate, 1);
    EXPECT_NEAR(t(2).progress, kFrame * 0.05f, 1e-6f);  // from 0 again
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(TcFixture, DefendersPushTheProgressBackAndTheStoredRateStays) {
    five_in_a_row();
    // Territory 3 is team 1's; one attacker pushes it to 0.3.
    player(0, 0, near(3));
    // 360 frames are 6 seconds, and 6 x 0.05 = 0.3.
    for (int i = 0; i < 360; ++i) frame();
    EXPECT_EQ(t(3).rate, 1);
    EXPECT_NEAR(t(3).progress, 0.3f, 0.01f);

    // Two defenders: lead of one for the defence.
    player(1, 1, near(3));
    player(2, 1, near(3));
    rec->clear();
    frame();
    auto progress = of_id(kMsgCaptureProgress);
    ASSERT_EQ(progress.size(), 1u);
    const auto m = read_as<CaptureProgressMsg>(progress[0]);
    EXPECT_EQ(m.rate, -1);
    // The message still names the attacker; the minus sign of the rate says that the progress is
    // falling.
    EXPECT_EQ(m.team, 0);
    EXPECT_NEAR(m.progress, 0.3f, 0.01f);
    const float before = t(3).progress;
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_NEAR(before - t(3).progress, 0.05f, 0.002f);  // 0.05 per second per player of lead
    // About 0.25 is left, which takes 300 frames; the other 100 show that progress stops at 0.
    for (int i = 0; i < 400; ++i) frame();
    EXPECT_EQ(t(3).progress, 0.0f);

    // Everybody leaves: rate 0 is neither sent nor stored.
    for (int id = 0; id < 3; ++id) s->game.players[id].eye = away();
    rec->clear();
    frame();
    EXPECT_TRUE(of_id(kMsgCaptureProgress).empty());
    EXPECT_EQ(t(3).rate, -1);
    EXPECT_EQ(t(3).progress, 0.0f);
}

TEST_F(TcFixture, CapturingTheEnemysLastTerritoryWinsTheRound) {
    five_in_a_row();
    // Team 1 is down to territory 3; territory 4 went to team 0 earlier.
    t(4).owner = 0;
    s->game.team_score[0] = 3;
    s->game.team_score[1] = 1;
    t(3).owner = 1;
    // One frame adds 0.05 / 60 = 0.00083, enough to pass 1 from 0.9995. With the rate already at
    // 1, no CaptureProgress comes before the capture.
    t(3).progress = 0.9995f;
    t(3).rate = 1;
    t(3).capturing_team = 0;
    player(0, 0, near(3));
    player(3, 1, away());
    Player& dead = player(5, 0, away());
    dead.alive = 0;
    frame();
    // The capture comes first, then the new row from the reset with one update per territory, then
    // a spawn for the two living players. The dead one gets none and stays dead.
    const std::vector<int> expected = {kMsgTerritoryCapture, kMsgObjectiveUpdate, kMsgObjectiveUpdate,
                                       kMsgObjectiveUpdate,  kMsgObjectiveUpdate, kMsgObjectiveUpdate,
                                       kMsgObjectiveUpdate,  kMsgObjectiveUpdate, kMsgPlayerSpawn,
                                       kMsgPlayerSpawn};
    ASSERT_EQ(rec->sent_ids(), expected);  // the whole map is land: a row of 7
    const auto sends = rec->sends();
    EXPECT_EQ(sends[0].bytes, (std::vector<uint8_t>{kMsgTerritoryCapture, 3, 1, 0}));
    for (int i = 0; i < 7; ++i) {
        const auto u = read_as<ObjectiveUpdateMsg>(sends[1 + i]);
        EXPECT_EQ(u.index, i);
        EXPECT_EQ(u.owner, t(i).owner);
        EXPECT_EQ(u.pos.x, t(i).position.x);
    }
    EXPECT_EQ(s->game.team_score[0], 3);
    EXPECT_EQ(s->game.team_score[1], 3);
    EXPECT_EQ(read_as<PlayerSpawnMsg>(sends[8]).player_id, 0);
    EXPECT_EQ(read_as<PlayerSpawnMsg>(sends[9]).player_id, 3);
    EXPECT_EQ(dead.alive, 0);
}

TEST_F(TcFixture, DeadPlayerRespawnsNearTheNearestOwnedTerritory) {
    five_in_a_row();
    // Died close to the neutral territory 2 and to team 1's 3: the nearest of
    // his own is 1.
    Player& p = player(4, 0, Vec3{330.0f, 256.0f, 30.0f});
    // In x, territory 3 is 20.5 away and 2 is 79.5; of team 0's two, 1 is 179.5 away and 0 is
    // 279.5.
    p.alive = 0;
    // The due second itself counts: at 7 he is still dead, at 8 he is back.
    p.respawn_time = kNow + 8;
    update_players(*s, kNow + 7);
    EXPECT_EQ(p.alive, 0);
    EXPECT_TRUE(of_id(kMsgPlayerSpawn).empty());
    update_players(*s, kNow + 8);
    EXPECT_EQ(p.alive, 1);
    const auto spawns = of_id(kMsgPlayerSpawn);
    ASSERT_EQ(spawns.size(), 1u);
    const auto m = read_as<PlayerSpawnMsg>(spawns[0]);
    // A 64 x 64 square whose corner is the territory (offset 32 of size 64).
    EXPECT_GE(m.pos.x, t(1).position.x - 0.5f);
    EXPECT_LT(m.pos.x, t(1).position.x + 64.0f);
    EXPECT_GE(m.pos.y, t(1).position.y - 0.5f);
    EXPECT_LT(m.pos.y, t(1).position.y + 64.0f);
    EXPECT_EQ(m.pos.x, p.pos.x);
}

TEST_F(TcFixture, TerritoriesRestockWhoeverStandsOnThem) {
    five_in_a_row();
    // The territory is team 0's and the player is of team 1: the restock does not depend on the
    // owner. The eye is 2.25 above the territory, the height of someone standing there.
    Player& p = player(1, 1, Vec3{t(0).position.x, t(0).position.y, t(0).position.z - 2.25f});
    p.blocks = 10;
    frame();
    ASSERT_EQ(of_id(kMsgRestock).size(), 1u);
    EXPECT_EQ(p.blocks, 50);
    EXPECT_EQ(t(0).near_count[1], 1u);
}

TEST_F(TcFixture, SettlingSendsTheOwner) {
    five_in_a_row();
    // z grows downwards. A territory sinks by one a frame, so 38 becomes 39 here; the four that
    // rest on the ground send nothing.
    t(4).position.z = 38.0f;  // hangs two above the ground of 40
    tc_on_frame(*s);
    const auto updates = of_id(kMsgObjectiveUpdate);
    ASSERT_EQ(updates.size(), 1u);
    const auto u = read_as<ObjectiveUpdateMsg>(updates[0]);
    EXPECT_EQ(u.index, 4);
    EXPECT_EQ(u.owner, 1);
    EXPECT_EQ(u.pos.z, 39.0f);
}
