// The fair-play rules on small fixture maps: a flat floor, a wall, players
// whose history the test writes frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "fairplay/fairplay.h"
#include "game/game_fixture.h"
#include "game/world_update.h"
#include "world/queries.h"

using namespace gametest;

namespace {

constexpr float kWallX = 110.0f;

struct RulesFixture : GameFixture {
    FairPlay& fp() { return s->fairplay; }
    // A new server for the next case of a table.
    void fresh() {
        TearDown();
        rec.reset();
        s = nettest::make_server();
        SetUp();
    }
    // One frame of history: the clock moves, every alive player is recorded.
    void record(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            advance();
            fairplay_frame(*s);
        }
    }
    // A wall across x = 110 from y = 190 to 210, from the floor up to z = 30.
    void build_wall(bool note_as_edit = false) {
        for (int y = 190; y < 211; ++y)
            for (int z = 30; z < kFloor; ++z) {
                build_block(s->world, static_cast<int>(kWallX), y, z, 0x808080u);
                if (note_as_edit) fairplay_edit(*s, static_cast<int>(kWallX), y, z);
            }
    }
    // A low wall across x = 104 whose top lies `height` units above the
    // shooter's eye height (37.75) rounded down to the voxel.
    void build_crest(int height) {
        for (int y = 190; y < 211; ++y)
            for (int z = 38 - height; z < kFloor; ++z) build_block(s->world, 104, y, z, 0x808080u);
    }
    // The shooter beside the wall for 0.5 s, then behind it (at x = 100.5,
    // y = 200.5) for `frames_behind` frames.
    // The target visible beside the wall (y = 230) for `frames_seen`, then
    // behind it for `frames_behind` (and the loop's own frames after).
    void target_behind_cover(int frames_seen, int frames_behind) {
        build_wall();
        stand(s->game.players[1], 120.5f, 230.5f);
        record(frames_seen);
        stand(s->game.players[1], 120.5f, 200.5f);
        record(frames_behind);
    }
    void step_behind_cover(int frames_behind) {
        build_wall();
        stand(s->game.players[0], 100.5f, 230.5f);
        record(30);
        stand(s->game.players[0], 100.5f, 200.5f);
        record(frames_behind);
    }
    void dig_wall() {
        for (int y = 190; y < 211; ++y)
            for (int z = 30; z < kFloor; ++z) remove_block(s->world, static_cast<int>(kWallX), y, z);
        world_maintain(s->world);
    }
    bool sight(int shooter, int target, uint32_t rtt_ms, bool lossy = false) {
        const LagWindow w = lag_window(s->clock.server_clock, rtt_ms, 0, lossy);
        return sight_rule_passes(s->world, fp().edits, s->game.players[shooter].eye,
                                 fp().history.players[target], w, &fp().history.players[shooter]);
    }
    bool aim(int shooter, int target, int kind, uint32_t rtt_ms) {
        const Player& a = s->game.players[shooter];
        const LagWindow w = lag_window(s->clock.server_clock, rtt_ms, 0);
        return aim_rule_passes(a.eye, a.forward, fp().history.players[target], kind, w, fp().limits);
    }
    // A grenade of player `owner` that goes off in the next frame at `at`.
    void blow(int owner, Vec3 at) {
        Grenade& g = s->game.grenades_in_flight[s->game.grenade_count++];
        g = Grenade{};
        g.position = at;
        g.owner = owner;
        g.explode_time = s->clock.server_clock - 1.0;
        process_grenades(*s);
    }
    void look_at(Player& p, Vec3 at) {
        const float dx = at.x - p.eye.x, dy = at.y - p.eye.y, dz = at.z - p.eye.z;
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        set_orientation(p, dx / len, dy / len, dz / len);
    }
};

}  // namespace

TEST(FairPlayHistory, RingKeepsTheLastSecondInFixedMemory) {
    PlayerHistory h;
    EXPECT_EQ(history_back(h, 0), nullptr);
    for (int i = 0; i < 100; ++i) {
        HistorySample s;
        s.time = i / 60.0;
        s.alive = 1;
        s.pos.x = static_cast<float>(i);
        history_push(h, s);
    }
    EXPECT_EQ(h.count, kHistoryFrames);
    EXPECT_EQ(history_back(h, 0)->pos.x, 99.0f);
    EXPECT_EQ(history_back(h, kHistoryFrames - 1)->pos.x, 100.0f - kHistoryFrames);
    EXPECT_EQ(history_back(h, kHistoryFrames), nullptr);
    // The oldest sample no older than half a second.
    EXPECT_EQ(history_oldest_since(h, 99 / 60.0 - 0.5)->pos.x, 69.0f);
    // One second of 32 players, whatever the frame rate: well under 1 MiB.
    static_assert(sizeof(History) < 1024 * 1024);
    static_assert(sizeof(FairPlay) < 1024 * 1024);
}

TEST_F(RulesFixture, SightThroughWallsAndAroundCover) {
    struct Case {
        const char* name;
        void (*arrange)(RulesFixture&);
        uint32_t rtt_ms;
        bool passes;
        bool lossy = false;
    } cases[] = {
        {"open field", [](RulesFixture&) {}, 0, true},
        {"wall between", [](RulesFixture& f) { f.build_wall(); }, 0, false},
        {"wall between, high round trip", [](RulesFixture& f) { f.build_wall(); }, 300, false},
        {"wall dug away 100 ms before the report",
         [](RulesFixture& f) {
             f.build_wall();
             f.record(6);
             f.dig_wall();
         },
         150, true},
        {"wall built 100 ms before the report: it was open when he shot",
         [](RulesFixture& f) { f.build_wall(true); }, 150, true},
        {"wall built six seconds before the report",
         [](RulesFixture& f) {
             f.build_wall(true);
             f.advance(6.0f);
         },
         150, false},
        {"target stepped behind cover within the round trip (100 ms ago)",
         [](RulesFixture& f) { f.target_behind_cover(10, 0); }, 200, true},
        {"target went behind cover 0.8 s before the report: a client may show it that late",
         [](RulesFixture& f) { f.target_behind_cover(20, 42); }, 200, true},
        {"target behind cover for longer than the history holds, on a link that loses packets",
         [](RulesFixture& f) { f.target_behind_cover(10, kHistoryFrames); }, 200, false, true},
        // He sent the report a one-way trip (0.1 s) ago: from behind cover
        // he saw nothing, unless the report was a resend late and sent from
        // beside the wall.
        {"shooter stepped behind cover 0.2 s before the report",
         [](RulesFixture& f) { f.step_behind_cover(6); },
         200, false},
        {"shooter stepped behind cover after he sent the report a one-way trip ago",
         [](RulesFixture& f) { f.step_behind_cover(0); },
         400, true},
        {"the same 0.2 s on a link that loses packets: the report may be a resend late",
         [](RulesFixture& f) { f.step_behind_cover(6); },
         200, true, true},
        {"shooter behind cover for longer than the history holds, on a link that loses packets",
         [](RulesFixture& f) { f.step_behind_cover(kHistoryFrames); },
         200, false, true},
        {"shooter climbed a step as the target went behind cover: he saw it from the step, as it was",
         [](RulesFixture& f) {
             // His client shows others a round trip old and himself as he
             // is: the target beside the wall, over the crest from the step.
             // From the low ground he stood on then the crest hid it.
             f.build_wall();
             f.build_crest(2);
             f.stand(f.s->game.players[1], 120.5f, 230.5f);
             f.record(30);
             f.stand(f.s->game.players[1], 120.5f, 200.5f);
             Player& a = f.s->game.players[0];
             a.pos.z -= 3.0f;
             a.eye.z -= 3.0f;
         },
         200, true},
        {"a crest a unit high just in front of the shooter: his eye may stand higher than the server holds it",
         [](RulesFixture& f) { f.build_crest(1); }, 0, true},
        {"a crest two units high just in front of the shooter", [](RulesFixture& f) { f.build_crest(2); }, 0, false},
        {"target behind cover for longer than the history holds, from a client with no lag",
         [](RulesFixture& f) { f.target_behind_cover(20, kHistoryFrames); }, 0, false},
    };
    for (const Case& c : cases) {
        fresh();
        player(0, 0, 100.5f, 200.5f);
        player(1, 1, 120.5f, 200.5f);
        record();
        c.arrange(*this);
        record(6);
        EXPECT_EQ(sight(0, 1, c.rtt_ms, c.lossy), c.passes) << c.name;
    }
}

TEST_F(RulesFixture, SightThroughAWallAGrenadeJustBlewOpen) {
    player(0, 0, 100.5f, 200.5f);
    player(1, 1, 120.5f, 200.5f);
    player(2, 0, 300.5f, 300.5f);  // the thrower, far away
    record();
    build_wall();
    record(6);
    EXPECT_FALSE(sight(0, 1, 150));
    blow(2, Vec3{kWallX + 0.5f, 200.5f, 38.5f});
    ASSERT_FALSE(is_solid_in_map(s->world, static_cast<int>(kWallX), 200, 38));
    record(6);
    EXPECT_TRUE(sight(0, 1, 150));
}

// A floor the server's map lost all at once: the client's copy may hold it a
// while longer, and a body standing on it there is not flying.
TEST_F(RulesFixture, FloorsRemovedAtOnceHoldABodyUpForAWhile) {
    struct Case {
        const char* name;
        float z;                              // pos.z the client keeps reporting
        void (*remove)(RulesFixture&);        // takes the floor from under him
        float seconds;                        // held that long
        int flags;
    } cases[] = {
        {"a grenade under his feet", kStandZ,
         [](RulesFixture& f) { f.blow(2, Vec3{100.5f, 200.5f, static_cast<float>(kFloor) + 0.5f}); }, 4.0f, 0},
        {"the same, held past the grace and a jump", kStandZ,
         [](RulesFixture& f) { f.blow(2, Vec3{100.5f, 200.5f, static_cast<float>(kFloor) + 0.5f}); }, 8.5f, 1},
        {"a platform that fell when its pillar was dug", kStandZ - 10.0f,
         [](RulesFixture& f) {
             remove_block(f.s->world, 100, 203, 39);
             maintain_world(*f.s);
         },
         4.0f, 0},
    };
    for (const Case& c : cases) {
        fresh();
        // A slab at z = 30 over the floor, on a pillar beside the player.
        for (int y = 197; y < 204; ++y)
            for (int x = 97; x < 104; ++x) build_block(s->world, x, y, 30, 0x808080u);
        for (int z = 31; z < kFloor; ++z) build_block(s->world, 100, 203, z, 0x808080u);
        Player& p = player(0, 0, 100.5f, 200.5f);
        player(2, 0, 300.5f, 300.5f);
        p.pos.z = p.eye.z = c.z;
        record(10);
        c.remove(*this);
        ASSERT_FALSE(body_supported(s->world, p.pos, false)) << c.name;
        record(static_cast<int>(c.seconds * 60.0f));
        EXPECT_EQ(fairplay_recent(fp(), 0, Rule::flight, s->clock.server_clock), c.flags) << c.name;
    }
}

TEST(FairPlayEdits, RecentEditsFindTheirCellsAndForgetOldOnes) {
    RecentEdits r;
    recent_edit_add(r, 7, 8, 30, 10.0);
    recent_edit_add_box(r, 509, 100, 20, 513, 102, 22, 10.0);  // over the map's edge, as a cube may be
    recent_edit_add(r, -1, 300, 30, 10.0);                     // a cell a wrapping walk visits
    const struct {
        int x, y, z;
        bool found;
    } cells[] = {
        {7, 8, 30, true},    {7, 8, 31, false},   {8, 8, 30, false},  {0, 0, 30, false},
        {511, 101, 21, true}, {512, 101, 21, true}, {511, 103, 21, false}, {-1, 300, 30, true},
        {511, 300, 30, false},
    };
    for (const auto& c : cells)
        EXPECT_EQ(recent_edit_since(r, c.x, c.y, c.z, 9.0), c.found) << c.x << " " << c.y << " " << c.z;
    EXPECT_FALSE(recent_edit_since(r, 7, 8, 30, 10.5)) << "older than asked";
    // A later edit forgets what the grace no longer covers.
    recent_edit_add(r, 400, 400, 30, 20.0);
    EXPECT_FALSE(recent_edit_since(r, 7, 8, 30, 20.0 - kEditGrace));
    EXPECT_TRUE(recent_edit_since(r, 400, 400, 30, 20.0 - kEditGrace));
    EXPECT_EQ(r.columns[8][0], 0u);
}

TEST(FairPlayEdits, TheRingOverwrittenManyTimesOverAnswersAsAScanOfItWould) {
    // Boxes of every size (a voxel, a cube, a fallen structure's bounds),
    // some over the map's edge, written round the ring several times; the
    // answers must be those of a plain scan of what the ring holds now.
    auto r = std::make_unique<RecentEdits>();
    uint32_t seed = 99;
    auto next = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    double t = 100.0;
    for (int i = 0; i < 5 * kRecentEdits; ++i) {
        const int x = next(530) - 9, y = next(530) - 9, z = next(64);
        const int size = i % 17 == 0 ? 40 : (i % 3 == 0 ? 2 : 0);
        recent_edit_add_box(*r, x, y, z, x + size, y + size / 2, z + size / 4, t);
        t += 0.01;
        if (i < 3 * kRecentEdits || i % 8 != 0) continue;
        for (int q = 0; q < 200; ++q) {
            const int cx = next(530) - 9, cy = next(530) - 9, cz = next(64);
            const double from = t - 0.02 * next(200);
            bool scan = false;
            for (const RecentEdit& e : r->edits)
                scan = scan || (e.time >= from && cx >= e.x && cx <= e.x1 && cy >= e.y && cy <= e.y1 && cz >= e.z &&
                                cz <= e.z1);
            ASSERT_EQ(recent_edit_since(*r, cx, cy, cz, from), scan) << cx << " " << cy << " " << cz << " " << i;
        }
        // And each entry's own cells.
        const RecentEdit& e = r->edits[next(kRecentEdits)];
        EXPECT_TRUE(recent_edit_since(*r, e.x1, e.y, e.z1, e.time));
    }
}

TEST_F(RulesFixture, SightWalksLinesLongerThanThirtyTwoCells) {
    player(0, 0, 100.5f, 200.5f);
    player(1, 1, 200.5f, 200.5f);
    for (int y = 190; y < 211; ++y)
        for (int z = 30; z < kFloor; ++z) build_block(s->world, 160, y, z, 0x808080u);
    record(3);
    const Player& a = s->game.players[0];
    const Player& b = s->game.players[1];
    // The game's own query stops after 32 cells and calls this line clear.
    EXPECT_EQ(line_of_sight(s->world, a.eye.x, a.eye.y, a.eye.z, b.eye.x, b.eye.y, b.eye.z), 1);
    EXPECT_FALSE(sight(0, 1, 0));
}

TEST_F(RulesFixture, AimAgainstWhereTheTargetWas) {
    struct Case {
        const char* name;
        void (*arrange)(RulesFixture&);
        int kind;
        uint32_t rtt_ms;
        bool passes;
    } cases[] = {
        {"looking at the head", [](RulesFixture& f) { f.look_at(f.s->game.players[0], f.s->game.players[1].eye); }, 1,
         0, true},
        {"looking at the torso, reported torso", [](RulesFixture&) {}, 0, 0, true},
        {"looking away", [](RulesFixture& f) { set_orientation(f.s->game.players[0], 0.0f, 1.0f, 0.0f); }, 0, 0,
         false},
        {"target moved out of line within the round trip",
         [](RulesFixture& f) {
             f.record(10);
             f.stand(f.s->game.players[1], 120.5f, 212.5f);
         },
         0, 250, true},
        {"target moved out of line long before",
         [](RulesFixture& f) {
             f.stand(f.s->game.players[1], 120.5f, 212.5f);
             f.record(40);
         },
         0, 50, false},
    };
    for (const Case& c : cases) {
        fresh();
        player(0, 0, 100.5f, 200.5f);
        player(1, 1, 120.5f, 200.5f);
        HistorySample t;
        t.pos = s->game.players[1].pos;
        look_at(s->game.players[0], body_point(t, 0));
        record(30);
        c.arrange(*this);
        record();
        EXPECT_EQ(aim(0, 1, c.kind, c.rtt_ms), c.passes) << c.name;
    }
}

TEST(FairPlayRate, HitsAgainstShotsFired) {
    struct Case {
        int hits, shots, per_shot;
        bool passes;
    } cases[] = {
        {1, 0, 1, true},   // the shot is counted a frame after its hit
        {4, 2, 1, true},   // slack for a hit resent after a lost packet
        {5, 2, 1, false},
        {20, 4, 1, false},  // rapid fire: five times the rifle's rate
        {40, 4, 8, true},   // shotgun pellets
        {49, 4, 8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rate_rule_passes(c.hits, c.shots, c.per_shot), c.passes) << c.hits << " hits, " << c.shots;
}

TEST_F(RulesFixture, SpeedOfWalkingFallingJumpingClimbingAndCrouchingBodies) {
    // The game moves the body for 1.5 s of play with keys held; the rule
    // judges the body's own last position, and one 1.5 times as far.
    struct Case {
        const char* name;
        void (*keys)(Player&);
        float start_z;
        bool step;  // a row of one-voxel steps ahead
    } cases[] = {
        {"walking", [](Player& p) { p.move_forward = 1; }, kStandZ, false},
        {"walking diagonally", [](Player& p) { p.move_forward = 1, p.move_left = 1; }, kStandZ, false},
        {"jumping", [](Player& p) { p.move_forward = 1, p.jump = p.airborne == 0; }, kStandZ, false},
        {"falling from a height", [](Player& p) { p.move_forward = 1; }, 5.0f, false},
        {"climbing steps", [](Player& p) { p.move_forward = 1; }, kStandZ, true},
        {"crouching", [](Player& p) { p.move_forward = 1, p.crouch = 1; }, kStandZ + 0.9f, false},
    };
    for (const Case& c : cases) {
        fresh();
        if (c.step)
            for (int x = 104; x < 140; x += 3)
                for (int y = 190; y < 211; ++y) build_block(s->world, x, y, kFloor - 1 - (x - 104) / 3, 0x808080u);
        Player& p = player(0, 0, 100.5f, 200.5f);
        p.pos.z = c.start_z;
        p.eye = p.pos;
        for (int i = 0; i < 90; ++i) {
            c.keys(p);
            frame();
            fairplay_frame(*s);
        }
        EXPECT_TRUE(speed_rule_passes(fp().history.players[0], p.pos, s->clock.server_clock, fp().limits)) << c.name;
        const HistorySample* then = history_oldest_since(fp().history.players[0], s->clock.server_clock - 1.0);
        ASSERT_NE(then, nullptr);
        const Vec3 fast{then->pos.x + (p.pos.x - then->pos.x) * 1.5f, then->pos.y + (p.pos.y - then->pos.y) * 1.5f,
                        p.pos.z};
        if (std::fabs(p.pos.x - then->pos.x) > 6.0f) {  // moving at a walk
            EXPECT_FALSE(speed_rule_passes(fp().history.players[0], fast, s->clock.server_clock, fp().limits))
                << c.name << " 1.5 times as fast";
        }
        EXPECT_EQ(fairplay_recent(fp(), 0, Rule::flight, s->clock.server_clock), 0) << c.name;
    }
}

TEST_F(RulesFixture, FlightIsStayingUpLongerThanAJump) {
    Player& p = player(0, 0, 100.5f, 200.5f);
    // A jump on flat ground: up and down well within the limit.
    p.jump = 1;
    for (int i = 0; i < 120; ++i) {
        frame();
        fairplay_frame(*s);
    }
    EXPECT_EQ(fairplay_recent(fp(), 0, Rule::flight, s->clock.server_clock), 0);
    // Held 10 units above the floor, as a client that reports it stays there.
    for (int i = 0; i < 170; ++i) {
        frame();
        p.pos.z = kStandZ - 10.0f;
        fairplay_frame(*s);
    }
    EXPECT_EQ(fairplay_recent(fp(), 0, Rule::flight, s->clock.server_clock), 0) << "within 3 s";
    for (int i = 0; i < 30; ++i) {
        frame();
        p.pos.z = kStandZ - 10.0f;
        fairplay_frame(*s);
    }
    EXPECT_EQ(fairplay_recent(fp(), 0, Rule::flight, s->clock.server_clock), 1);
}

TEST_F(RulesFixture, ABodyOnAOneVoxelPillarIsHeldUp) {
    // The movement holds a body up by its own corners, 0.45 from its middle:
    // on a pillar one voxel wide no wider point lies over solid ground.
    for (int z = kFloor - 6; z < kFloor; ++z) build_block(s->world, 100, 200, z, 0x808080u);
    Player& p = player(0, 0, 100.5f, 200.5f);
    p.pos.z = kStandZ - 6.0f;
    p.eye = p.pos;
    for (int i = 0; i < 300; ++i) {
        frame();
        fairplay_frame(*s);
    }
    EXPECT_NEAR(p.pos.z, kStandZ - 6.0f, 0.01f) << "the game holds him on the pillar";
    EXPECT_TRUE(body_supported(s->world, p.pos, false));
    EXPECT_EQ(fairplay_recent(fp(), 0, Rule::flight, s->clock.server_clock), 0);
}

TEST(FairPlayWorld, PositionsOutsideTheColumnsOrBelowTheBottom) {
    struct Case {
        Vec3 pos;
        bool inside;
    } cases[] = {
        {{0.0f, 0.0f, 30.0f}, true},     {{511.99f, 511.99f, 61.75f}, true}, {{256.0f, 256.0f, -20.0f}, true},
        {{-300.0f, 10.0f, 30.0f}, false}, {{800.0f, 10.0f, 30.0f}, false},   {{10.0f, -0.01f, 30.0f}, false},
        {{10.0f, 512.0f, 30.0f}, false},  {{10.0f, 10.0f, 300.0f}, false},   {{10.0f, 10.0f, 64.5f}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(in_world(c.pos), c.inside) << c.pos.x << ", " << c.pos.y << ", " << c.pos.z;
}

TEST_F(RulesFixture, ReachFromTheEyeNowOrWithinTheRoundTrip) {
    fp().limits.reach = 8.0f;  // the distances below are laid out for it
    Player& p = player(0, 0, 100.5f, 200.5f);
    record(10);
    const LagWindow now_only = lag_window(s->clock.server_clock, 0, 0);
    EXPECT_TRUE(reach_rule_passes(fp().history.players[0], p.eye, 104, 200, 38, now_only, fp().limits));
    EXPECT_FALSE(reach_rule_passes(fp().history.players[0], p.eye, 120, 200, 38, now_only, fp().limits));
    EXPECT_FALSE(reach_rule_passes(fp().history.players[0], p.eye, 100, 200, 20, now_only, fp().limits));
    // Walked 6 units away within the round trip: the build was in reach then.
    stand(p, 106.5f, 200.5f);
    record(20);
    EXPECT_FALSE(reach_rule_passes(fp().history.players[0], p.eye, 94, 200, 38,
                                   lag_window(s->clock.server_clock, 0, 0), fp().limits));
    EXPECT_TRUE(reach_rule_passes(fp().history.players[0], p.eye, 94, 200, 38,
                                  lag_window(s->clock.server_clock, 300, 0), fp().limits));
    // A builder who walked across, the block in reach for a fifth of a
    // second between the moments a window is sampled at.
    fresh();
    fp().limits.reach = 8.0f;
    Player& q = player(0, 0, 100.5f, 200.5f);
    for (int i = 0; i < 60; ++i) {
        stand(q, 100.5f + 0.25f * static_cast<float>(i), 200.5f);
        record();
    }
    // The block 6 units aside and 5.25 above the eye: within reach (8) only
    // while x lay within 0.66 of 106.5, 0.62 to 0.55 s ago, between the
    // moments 0.47 and 0.7 s ago of a 0.7 s window.
    EXPECT_TRUE(reach_rule_passes(fp().history.players[0], q.eye, 106, 206, 32,
                                  lag_window(s->clock.server_clock, 450, 0), fp().limits));
    EXPECT_FALSE(reach_rule_passes(fp().history.players[0], q.eye, 106, 206, 32,
                                   lag_window(s->clock.server_clock, 150, 0), fp().limits));
}

TEST_F(RulesFixture, SpeedAllowsForReportsHeldUpByALostPacket) {
    // A body walks along x and reports every 0.1 s. Reports held back by a
    // lost packet (0.5 s to 0.9 s) leave an old position in the history,
    // and the stretch measured after it holds more than a second of walk.
    struct Case {
        const char* name;
        float speed;         // units a second
        bool hold;
        bool flagged;
    } cases[] = {
        {"a walk, reports held 0.4 s", 8.0f, true, false},
        {"1.5 times a walk, reports steady", 12.0f, false, true},
        {"1.5 times a walk, reports held 0.4 s", 12.0f, true, true},
    };
    for (const Case& c : cases) {
        fresh();
        Player& p = player(0, 0, 100.5f, 200.5f);
        const Vec3 start = p.pos;
        for (int i = 1; i <= 120; ++i) {
            advance();
            const double t = i * static_cast<double>(kFrame);
            const bool held = c.hold && t > 0.5 && t < 0.9;
            if (i % 6 == 0 && !held) {
                Vec3 at = start;
                at.x += c.speed * static_cast<float>(t);
                if (fairplay_position(*s, 0, at)) p.pos = at;
                p.eye = p.pos;
            }
            fairplay_frame(*s);
        }
        EXPECT_EQ(fairplay_recent(fp(), 0, Rule::speed, s->clock.server_clock) > 0, c.flagged) << c.name;
    }
}
