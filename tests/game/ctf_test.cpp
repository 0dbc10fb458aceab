/*
 * Checks the rules of capture the flag on a server built in memory: picking up, capturing,
 * dropping and settling the intel, restocking at a base, and coming back after death. Each test
 * puts objectives and players where it needs them, triggers one step of the rules, through a mode
 * hook or a direct call, and then compares the game state and, mostly, the messages that a
 * recorder collected. Positions, clock and scores are set by hand, so the expected result follows
 * from the numbers in the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/ctf.h"
#include "game/player_ops.h"
#include "net/net_test_support.h"

using namespace nettest;

namespace {

// The recorder is declared after the server it is built on, so it is destroyed first, while that
// server still exists.
struct CtfFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;
    static constexpr int64_t kNow = 1000;

    // The order matters: ctf_reset places the objectives, so fixed positions can only be set after
    // it, and the recorder comes last so that a test starts with no recorded events. With
    // cap_limit 3, a capture at team score 2 wins the round.
    void SetUp() override {
        install_mode_hooks(s->game, 0);
        s->game.cap_limit = 3;
        ctf_reset(*s);
        // Apart from each other, whatever the map.
        obj(0).position = Vec3{60.5f, 150.5f, 40.0f};
        obj(1).position = Vec3{450.5f, 150.5f, 40.0f};
        obj(2).position = Vec3{60.5f, 350.5f, 40.0f};
        obj(3).position = Vec3{450.5f, 350.5f, 40.0f};
        rec = std::make_unique<Recorder>(*s);
    }
    // Objectives 0 and 1 are the intels of teams 0 and 1, and 2 and 3 are their bases, so index %
    // 2 gives the team.
    Objective& obj(int i) { return s->game.objectives[i]; }

    // A joined, alive player with full stocks standing at (x, y, ground z).
    Player& player(int id, int team, Vec3 ground) {
        Player& p = occupy(*s, id, team);
        init_player(p, id, team, 0, 2, 0, kDefaultBlockColour, "p");
        stand_at(p, ground);
        return p;
    }
    // z grows downwards, so subtracting 2.25 puts the body above the ground: ground 40 gives z
    // 37.75. The eye has to be set as well, because the pick-up test goes by it.
    static void stand_at(Player& p, Vec3 ground) {
        p.pos = Vec3{ground.x, ground.y, ground.z - 2.25f};
        p.eye = p.pos;
    }
    // Calls the mode's hook directly instead of update_players, so players stay where the test put
    // them until the rules themselves move them.
    void frame(int64_t now = kNow) { s->game.hooks.on_players_updated(*s, now); }
};

}  // namespace

TEST_F(CtfFixture, ResetPlacesEachObjectiveInItsTeamsEnd) {
    const Game& g = s->game;
    EXPECT_EQ(g.objective_count, 4u);
    for (int i = 0; i < 4; ++i) {
        const Rect r = g.team_spawn_area[i % 2];
        EXPECT_GE(obj(i).position.x, r.x0) << i;
        EXPECT_LT(obj(i).position.x, r.x1) << i;
        EXPECT_GE(obj(i).position.y, r.y0) << i;
        EXPECT_LT(obj(i).position.y, r.y1) << i;
    }
    EXPECT_EQ(g.team_spawn_area[0].x1, 128);
    EXPECT_EQ(g.team_spawn_area[1].x0, 386);
    EXPECT_EQ(obj(0).owner, -1);
    EXPECT_EQ(obj(1).owner, -1);
}

// Near means less than 2 away on each axis separately, measured from the eye of someone standing
// at the objective. An offset of 1.99 counts and exactly 2.0 does not. The corner (1.5, 1.5, 1.5)
// is about 2.6 away in a straight line and still counts.
TEST_F(CtfFixture, PickupCubeEdges) {
    const Vec3 at{300.5f, 200.5f, 40.0f};
    struct Case {
        Vec3 eye_offset;  // from (x, y, z - 2.25)
        bool near;
    } cases[] = {
        {{0, 0, 0}, true},          {{1.99f, -1.99f, 1.99f}, true}, {{2.0f, 0, 0}, false},
        {{0, -2.0f, 0}, false},     {{0, 0, 2.0f}, false},          {{0, 0, -1.5f}, true},
        {{1.5f, 1.5f, 1.5f}, true},  // a cube, not a sphere
    };
    for (const Case& c : cases) {
        Player p;
        p.eye = Vec3{at.x + c.eye_offset.x, at.y + c.eye_offset.y, at.z - 2.25f + c.eye_offset.z};
        EXPECT_EQ(at_objective(p, at.x, at.y, at.z), c.near)
            << c.eye_offset.x << " " << c.eye_offset.y << " " << c.eye_offset.z;
    }
}

// Three players share the spot in one frame. The intel goes to the lowest id that may take it, and
// one pick-up message goes out, holding message id 21 and player 3.
TEST_F(CtfFixture, LowerIdTakesTheIntelAndOwnIntelIsIgnored) {
    obj(1).position = Vec3{450.5f, 200.5f, 40.0f};
    player(3, 0, obj(1).position);
    player(7, 0, obj(1).position);
    player(9, 1, obj(1).position);  // team 1 at its own intel
    frame();
    EXPECT_EQ(obj(1).owner, 3);
    EXPECT_EQ(obj(0).owner, -1);
    ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgIntelPickup});
    EXPECT_EQ(rec->sends()[0].bytes, (std::vector<uint8_t>{21, 3}));
    EXPECT_EQ(rec->sends()[0].receiver, kAllConnected);

    // Dead or unjoined players take nothing.
    obj(1).owner = -1;
    s->game.players[3].alive = 0;
    // Player 9 is still alive at the intel of his own team, so this frame also has a candidate who
    // must be refused for his team.
    s->game.players[7].team = -1;
    rec->clear();
    frame();
    EXPECT_EQ(obj(1).owner, -1);
    EXPECT_TRUE(rec->events.empty());
}

// The carrier stands at his own base with the enemy intel. His score rises by 10, from 4 to 14,
// and the team goes from 1 to 2, below the limit of 3, so the round goes on and only the captured
// intel is placed anew.
TEST_F(CtfFixture, CaptureWithoutWinScoresAndPutsTheIntelBack) {
    s->game.team_score[0] = 1;
    Player& carrier = player(2, 0, obj(2).position);
    carrier.score = 4;
    obj(1).owner = 2;
    frame();
    EXPECT_EQ(carrier.score, 14);
    EXPECT_EQ(s->game.team_score[0], 2);
    EXPECT_EQ(s->game.team_score[1], 0);
    EXPECT_EQ(obj(1).owner, -1);
    const Rect end1 = s->game.placement_area[1];
    EXPECT_GE(obj(1).position.x, end1.x0);
    EXPECT_LT(obj(1).position.x, end1.x1);
    const auto sends = rec->sends();
    ASSERT_EQ(rec->sent_ids(), (std::vector<int>{kMsgIntelCapture, kMsgObjectiveUpdate}));
    // Message id, player, and a last byte that is 0 here and 1 when the capture wins the round.
    EXPECT_EQ(sends[0].bytes, (std::vector<uint8_t>{20, 2, 0}));
    const auto update = read_as<ObjectiveUpdateMsg>(sends[1]);
    EXPECT_EQ(update.index, 1);
    // The owner in the message is 0 although the intel's own owner field is -1 at this point, so
    // the two must not be compared with each other.
    EXPECT_EQ(update.owner, 0);
    EXPECT_EQ(update.pos.x, obj(1).position.x);
    EXPECT_EQ(update.pos.z, obj(1).position.z);
}

// The third point reaches the limit: both team scores return to 0, but the carrier keeps his 10
// points. The capture message comes first, then an update for each of the four objectives, then a
// spawn for the living players in slot order. The dead player and the one without a team get none.
TEST_F(CtfFixture, WinningCaptureResetsTheRoundAndRespawnsTheAlive) {
    s->game.team_score[0] = 2;
    Player& carrier = player(0, 0, obj(2).position);
    obj(1).owner = 0;
    Player& enemy = player(1, 1, Vec3{20.5f, 20.5f, 50.0f});
    Player& dead = player(4, 1, Vec3{21.5f, 21.5f, 50.0f});
    dead.alive = 0;
    occupy(*s, 5, -1);  // connected, not joined
    frame();
    EXPECT_EQ(carrier.score, 10);
    EXPECT_EQ(s->game.team_score[0], 0);
    EXPECT_EQ(s->game.team_score[1], 0);
    EXPECT_EQ(obj(0).owner, -1);
    EXPECT_EQ(obj(1).owner, -1);
    const std::vector<int> expected = {kMsgIntelCapture, kMsgObjectiveUpdate, kMsgObjectiveUpdate,
                                       kMsgObjectiveUpdate, kMsgObjectiveUpdate, kMsgPlayerSpawn,
                                       kMsgPlayerSpawn};
    ASSERT_EQ(rec->sent_ids(), expected);
    const auto sends = rec->sends();
    EXPECT_EQ(sends[0].bytes, (std::vector<uint8_t>{20, 0, 1}));
    for (int i = 0; i < 4; ++i) {
        const auto u = read_as<ObjectiveUpdateMsg>(sends[1 + i]);
        EXPECT_EQ(u.index, i);
        EXPECT_EQ(u.pos.x, obj(i).position.x);
    }
    EXPECT_EQ(read_as<PlayerSpawnMsg>(sends[5]).player_id, 0);
    EXPECT_EQ(read_as<PlayerSpawnMsg>(sends[6]).player_id, 1);
    EXPECT_GE(enemy.pos.x, 386.0f);  // back in team 1's end
    EXPECT_LT(carrier.pos.x, 128.0f);
    EXPECT_EQ(dead.alive, 0);  // waits for his own respawn
}

TEST_F(CtfFixture, CaptureAndPickupInTheSameFrame) {
    // The carrier's base lies where the new enemy intel will appear.
    Player& carrier = player(0, 0, obj(2).position);
    obj(1).owner = 0;
    frame();
    ASSERT_EQ(obj(1).owner, -1);
    // Put the intel back on the base: a capture in one frame, a pick-up at once.
    obj(1).owner = 0;
    // An area of one column, here (60, 350) to (61, 351), forces the captured intel to reappear
    // within reach of the carrier.
    s->game.placement_area[1] = Rect{static_cast<int>(obj(2).position.x), static_cast<int>(obj(2).position.y),
                                     static_cast<int>(obj(2).position.x) + 1,
                                     static_cast<int>(obj(2).position.y) + 1};
    rec->clear();
    const Rect one = s->game.placement_area[1];
    // The base gets its point from the same function and area as the intel will, so their heights
    // agree too.
    obj(2).position = random_point_in_rect(s->world, one.x0, one.y0, one.x1, one.y1);
    stand_at(carrier, obj(2).position);
    frame();
    EXPECT_EQ(rec->sent_ids(), (std::vector<int>{kMsgIntelCapture, kMsgObjectiveUpdate, kMsgIntelPickup}));
    EXPECT_EQ(obj(1).owner, 0);
    // One point from each of the two captures, which stays below the limit, so no round reset
    // clears the new pick-up.
    EXPECT_EQ(s->game.team_score[0], 2);
}

// The first frame finds full stocks and must not start the waiting time, or the restock at the
// same clock value right after it would be refused.
TEST_F(CtfFixture, RestockOnlyWhenSomethingIsMissingAndNotTooOften) {
    Player& p = player(6, 1, obj(3).position);
    frame(kNow);
    EXPECT_TRUE(rec->events.empty());  // full stocks

    p.blocks -= 1;
    frame(kNow);
    ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgRestock});
    EXPECT_EQ(rec->sends()[0].receiver, 6);
    EXPECT_EQ(rec->sends()[0].bytes, (std::vector<uint8_t>{23, 6}));
    EXPECT_EQ(p.blocks, 50);
    EXPECT_EQ(p.next_restock_time, kNow + 3);

    // The wait ends strictly after next_restock_time: with that at kNow + 3, a frame at kNow + 3
    // still gives nothing and one at kNow + 4 does. Low health counts as something missing, just
    // like a lost block.
    struct Case {
        int64_t now;
        bool restocked;
    } cases[] = {{kNow + 2, false}, {kNow + 3, false}, {kNow + 4, true}};
    for (const Case& c : cases) {
        p.health = 40;
        rec->clear();
        frame(c.now);
        EXPECT_EQ(!rec->events.empty(), c.restocked) << c.now;
        EXPECT_EQ(p.health, c.restocked ? 100 : 40);
    }
    // The enemy base restocks nobody.
    p.grenades = 0;
    stand_at(p, obj(2).position);
    rec->clear();
    // Far beyond any wait from the last restock, so the team of the base is what refuses him, not
    // the timer.
    frame(kNow + 100);
    EXPECT_TRUE(rec->events.empty());
}

// The intel keeps the exact x and y of the carrier, while z becomes the floor found in column
// (200, 220) searching from layer 37, the whole part of 37.5.
TEST_F(CtfFixture, CarrierDropsTheIntelWhereHeStands) {
    Player& p = player(5, 1, Vec3{200.5f, 220.5f, 40.0f});
    p.pos = Vec3{200.75f, 220.25f, 37.5f};
    obj(0).owner = 5;
    drop_intel(*s, p);
    EXPECT_EQ(obj(0).owner, -1);
    EXPECT_EQ(obj(0).position.x, 200.75f);
    EXPECT_EQ(obj(0).position.y, 220.25f);
    EXPECT_EQ(obj(0).position.z, static_cast<float>(floor_below(s->world, 200, 220, 37)));
    ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgIntelDrop});
    const auto drop = read_as<IntelDropMsg>(rec->sends()[0]);
    EXPECT_EQ(drop.player_id, 5);
    EXPECT_EQ(drop.pos.x, 200.75f);
    EXPECT_EQ(drop.pos.z, obj(0).position.z);

    // Someone who carries nothing drops nothing.
    rec->clear();
    drop_intel(*s, p);
    EXPECT_TRUE(rec->events.empty());
}

// Coordinates are clamped to 0 up to the largest float below 512, so that cutting them to whole
// numbers gives a column from 0 to 511. NaN becomes 0 and infinity the upper bound.
TEST_F(CtfFixture, AnIntelDroppedAtOrPastTheMapEdgeStaysOnTheMap) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Vec3 pos;
        float x, y;  // where it is put down
    } cases[] = {
        {"inside", {10.25f, 20.5f, 37.5f}, 10.25f, 20.5f},
        {"on the far edge", {512.0f, 511.75f, 37.5f}, std::nextafter(512.0f, 0.0f), 511.75f},
        {"beyond both edges", {-3.0f, 600.0f, 37.5f}, 0.0f, std::nextafter(512.0f, 0.0f)},
        {"huge", {1e30f, -1e30f, 1e30f}, std::nextafter(512.0f, 0.0f), 0.0f},
        {"not finite", {nan, inf, nan}, 0.0f, std::nextafter(512.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player& p = player(5, 1, Vec3{200.5f, 220.5f, 40.0f});
        p.pos = c.pos;
        obj(0).owner = 5;
        drop_intel(*s, p);
        EXPECT_EQ(obj(0).position.x, c.x);
        EXPECT_EQ(obj(0).position.y, c.y);
        EXPECT_TRUE(std::isfinite(obj(0).position.z));
        EXPECT_GE(obj(0).position.z, 0.0f);
        EXPECT_LE(obj(0).position.z, 63.0f);
        // It comes to rest within the map's layers and keeps its column.
        int moves = 0;
        while (settle_objective(*s, 0) && moves < 200) ++moves;
        // Settling returns true for as long as it moves the objective, so reaching 200 would mean
        // that it does not come to rest.
        EXPECT_LT(moves, 200);
        EXPECT_LE(obj(0).position.z, 63.0f);
        EXPECT_EQ(obj(0).position.x, c.x);
    }
}

// The range has to be tested on the floats themselves, since converting NaN or 1e30 to an integer
// is undefined in C++. The last case has a valid column and fails on height alone.
TEST_F(CtfFixture, ObjectivesOutsideTheMapDoNotSettle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Vec3 at : {Vec3{-1.0f, 10.0f, 20.0f}, Vec3{600.0f, 10.0f, 20.0f}, Vec3{nan, nan, nan},
                          Vec3{1e30f, 1e30f, 1e30f}, Vec3{10.0f, 10.0f, -1e30f}}) {
        obj(2).position = at;
        EXPECT_FALSE(settle_objective(*s, 2));
    }
}

TEST_F(CtfFixture, CarriedIntelDoesNotSettle) {
    obj(0).owner = 3;
    const Vec3 before = obj(0).position;
    for (int i = 0; i < 3; ++i) ctf_on_frame(*s);
    EXPECT_EQ(obj(0).position.z, before.z);
    // The other objectives are free to settle and send updates during these frames, so the test
    // looks for index 0 instead of demanding silence.
    for (const Event& e : rec->sends()) EXPECT_NE(read_as<ObjectiveUpdateMsg>(e).index, 0);
}

// Goes through update_players, which handles the respawn. The bound is inclusive, unlike that of
// the restock: nothing at kNow + 4, alive at exactly kNow + 5, and moved from x 300.5 into the end
// of team 0.
TEST_F(CtfFixture, DeadPlayersComeBackAtTheirRespawnTime) {
    Player& p = player(2, 0, Vec3{300.5f, 300.5f, 40.0f});
    p.alive = 0;
    p.respawn_time = kNow + 5;
    update_players(*s, kNow + 4);
    EXPECT_EQ(p.alive, 0);
    EXPECT_TRUE(rec->events.empty());
    update_players(*s, kNow + 5);
    EXPECT_EQ(p.alive, 1);
    EXPECT_LT(p.pos.x, 128.0f);
    ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgPlayerSpawn});
    EXPECT_EQ(read_as<PlayerSpawnMsg>(rec->sends()[0]).player_id, 2);
}
