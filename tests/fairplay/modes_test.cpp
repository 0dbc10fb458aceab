// The fairplay setting's modes through the handlers: what is counted, what
// is refused, who is kicked.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "fairplay/fairplay.h"
#include "game/player_ops.h"
#include "game/game_fixture.h"
#include "net/game_host.h"

using namespace gametest;
using namespace nettest;

namespace {

struct ModesFixture : GameFixture {
    FairPlay& fp() { return s->fairplay; }
    void fresh(FairPlayMode mode) {
        TearDown();
        rec.reset();
        s = nettest::make_server();
        SetUp();
        fp().mode = mode;
    }
    void record(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            advance();
            fairplay_frame(*s);
        }
    }
    void hit(int shooter, int target, int kind) {
        const uint8_t b[3] = {kMsgHitReport, static_cast<uint8_t>(target), static_cast<uint8_t>(kind)};
        handle_message(*s, shooter, b, sizeof b);
    }
    void position(int id, Vec3 pos) {
        PlayerPositionMsg m;
        m.pos = pos;
        const Wire<PlayerPositionMsg> w = wire(m);
        handle_message(*s, id, w.bytes, w.length);
    }
    void orientation(int id, Vec3 forward) {
        PlayerOrientationMsg m;
        m.forward = forward;
        const Wire<PlayerOrientationMsg> w = wire(m);
        handle_message(*s, id, w.bytes, w.length);
    }
    void build(int id, int x, int y, int z) {
        BlockActionMsg m;
        m.kind = 0;
        m.x = x;
        m.y = y;
        m.z = z;
        const Wire<BlockActionMsg> w = wire(m);
        handle_message(*s, id, w.bytes, w.length);
    }
    // Target 1 at x = 120.5 behind a wall from player 0.
    void arrange_wall_only_target() {
        s->game.players[0].primary_fire = 1;
        player(1, 1, 120.5f, 200.5f);
        for (int y = 190; y < 211; ++y)
            for (int z = 30; z < kFloor; ++z) build_block(s->world, 110, y, z, 0x808080u);
        record(10);
        rec->clear();
    }
    // Shooter 0 at x = 100.5 aiming at target 1 at x = 120.5, a wall between.
    void arrange_wall() {
        Player& a = player(0, 0, 100.5f, 200.5f);
        a.primary_fire = 1;
        player(1, 1, 120.5f, 200.5f);
        for (int y = 190; y < 211; ++y)
            for (int z = 30; z < kFloor; ++z) build_block(s->world, 110, y, z, 0x808080u);
        record(10);
        rec->clear();
    }
};

}  // namespace

// Hits through a wall a second apart: the first two are strikes, the third
// the fault, counted and (where the mode acts) refused.
TEST_F(ModesFixture, HitThroughAWallByMode) {
    struct Case {
        FairPlayMode mode;
        int health_after;  // of the third hit
        int flags;
        int refused;
    } cases[] = {
        {FairPlayMode::off, 51, 0, 0},
        {FairPlayMode::flag, 51, 1, 0},  // counted and shown; the game plays by its rules
        {FairPlayMode::refuse, 100, 1, 1},
        {FairPlayMode::kick, 100, 1, 1},
    };
    for (const Case& c : cases) {
        fresh(c.mode);
        arrange_wall();
        for (int k = 0; k < 3; ++k) {
            if (k > 0) record(72);
            s->game.players[1].health = 100;
            hit(0, 1, 0);
            if (k < 2) {
                EXPECT_EQ(s->game.players[1].health, 51) << fairplay_mode_name(c.mode) << ": a strike";
            }
        }
        EXPECT_EQ(s->game.players[1].health, c.health_after) << fairplay_mode_name(c.mode);
        EXPECT_EQ(fairplay_recent(fp(), 0, Rule::sight, s->clock.server_clock), c.flags)
            << fairplay_mode_name(c.mode);
        EXPECT_EQ(fp().flags_total[static_cast<int>(Rule::sight)], static_cast<uint64_t>(c.flags));
        EXPECT_EQ(fp().refused_total[static_cast<int>(Rule::sight)], static_cast<uint64_t>(c.refused));
        EXPECT_EQ(s->game.players[0].in_use, 1);
    }
}

TEST_F(ModesFixture, SightStrikesMakeAFaultOnlyOneAfterAnother) {
    struct Case {
        const char* name;
        int gap1, gap2;  // frames between the three hits through the wall
        bool fault;
    } cases[] = {
        {"a second apart", 72, 72, true},
        {"within one second: one strike", 10, 10, false},
        {"the first strike forgotten after 10 s", 72, 640, false},
    };
    for (const Case& c : cases) {
        fresh(FairPlayMode::refuse);
        arrange_wall();
        for (int gap : {0, c.gap1, c.gap2}) {
            record(gap);
            s->game.players[1].health = 100;
            hit(0, 1, 0);
        }
        EXPECT_EQ(fairplay_recent(fp(), 0, Rule::sight, s->clock.server_clock), c.fault ? 1 : 0) << c.name;
        EXPECT_EQ(fp().refused_total[static_cast<int>(Rule::sight)], c.fault ? 1u : 0u) << c.name;
    }
}

TEST_F(ModesFixture, HonestHitIsNeitherCountedNorRefused) {
    fresh(FairPlayMode::refuse);
    Player& a = player(0, 0, 100.5f, 200.5f);
    a.primary_fire = 1;
    player(1, 1, 120.5f, 200.5f);
    record(30);
    fairplay_shot(*s, 0);
    hit(0, 1, 0);
    EXPECT_EQ(s->game.players[1].health, 51);
    EXPECT_EQ(fairplay_score(fp(), 0, s->clock.server_clock), 0);
}

TEST_F(ModesFixture, RapidHitsBeyondTheShotsFired) {
    fresh(FairPlayMode::refuse);
    Player& a = player(0, 0, 100.5f, 200.5f, 1);  // submachine gun: 24 a torso hit
    a.primary_fire = 1;
    Player& t = player(1, 1, 120.5f, 200.5f);
    record(30);
    // One shot, then six hits at once: the shot and the slack pass, the rest do not.
    fairplay_shot(*s, 0);
    for (int i = 0; i < 6; ++i) {
        t.health = 100;
        hit(0, 1, 0);
    }
    EXPECT_EQ(fp().flags_total[static_cast<int>(Rule::rate)], 1u) << "counted once a second";
    EXPECT_EQ(fp().refused_total[static_cast<int>(Rule::rate)], 3u);
    EXPECT_EQ(t.health, 100) << "the last hit did no damage";
}

TEST_F(ModesFixture, ARoundADigCountedIsARoundFired) {
    // A bullet's dig that arrives before the frame fired the round counts it
    // on the spot; the hits of that round are then within the rounds fired.
    fresh(FairPlayMode::flag);
    Player& a = player(0, 0, 100.5f, 200.5f);
    a.primary_fire = 1;
    Player& t = player(1, 1, 120.5f, 200.5f);
    record(30);
    BlockActionMsg dig;
    dig.kind = 1;
    dig.x = 104;
    dig.y = 200;
    dig.z = kFloor;
    const Wire<BlockActionMsg> w = wire(dig);
    const int32_t clip = a.clip_ammo;
    handle_message(*s, 0, w.bytes, w.length);
    ASSERT_EQ(a.clip_ammo, clip - 1) << "the dig counted a round";
    for (int i = 0; i < 3; ++i) {
        t.health = 100;
        hit(0, 1, 0);
    }
    EXPECT_EQ(fp().flags_total[static_cast<int>(Rule::rate)], 0u);
}

TEST_F(ModesFixture, PositionsOutOfTheWorldAnsweredWithTheServersPosition) {
    struct Case {
        FairPlayMode mode;
        bool answered;
    } cases[] = {{FairPlayMode::flag, false}, {FairPlayMode::refuse, true}};
    for (const Case& c : cases) {
        fresh(c.mode);
        Player& p = player(0, 0, 1.0f, 200.5f);
        record(10);
        rec->clear();
        position(0, Vec3{-1.5f, 200.5f, kStandZ});
        EXPECT_EQ(sends_of(kMsgPlayerPosition).size(), c.answered ? 1u : 0u) << fairplay_mode_name(c.mode);
        EXPECT_EQ(p.pos.x, c.answered ? 1.0f : -1.5f);
        EXPECT_EQ(fairplay_recent(fp(), 0, Rule::out_of_world, s->clock.server_clock), 1);
    }
}

// A snap is one orientation report that turns the look past the limit. A
// turn made while a lost packet held the reports up arrives with them, in
// one frame, but each report of it turned the look a little.
TEST_F(ModesFixture, SnapsReportByReport) {
    struct Case {
        const char* name;
        int reports;          // the turn of 180 degrees in this many reports
        bool together;        // arrived in one frame (held up), else one a frame
        int frames_before;    // between the last of them and the hit
        bool spawned_first;   // the server set the look (a spawn) before the turn
        bool snap;
    } cases[] = {
        {"a turn in one report", 1, false, 0, false, true},
        {"a human turn of 15 reports of 12 degrees", 15, false, 0, false, false},
        {"the same reports held up by a lost packet, arriving together", 15, true, 0, false, false},
        {"a snap 0.3 s before the hit", 1, false, 18, false, false},
        {"a snap within the 0.1 s before the hit", 1, false, 4, false, true},
        {"a turn from a look the server set at a spawn", 1, false, 0, true, false},
    };
    for (const Case& c : cases) {
        fresh(FairPlayMode::refuse);
        Player& a = player(0, 0, 100.5f, 200.5f);
        a.primary_fire = 1;
        player(1, 1, 120.5f, 200.5f);
        orientation(0, Vec3{-1.0f, 0.0f, 0.0f});  // looking away
        record(30);
        if (c.spawned_first) set_orientation(a, 0.0f, 1.0f, 0.0f);
        for (int k = 1; k <= c.reports; ++k) {
            const float t = 3.14159265f * (1.0f - static_cast<float>(k) / static_cast<float>(c.reports));
            orientation(0, Vec3{std::cos(t), std::sin(t), 0.0f});
            if (!c.together) record();
        }
        record(c.frames_before);
        hit(0, 1, 0);
        EXPECT_EQ(fairplay_recent(fp(), 0, Rule::aim, s->clock.server_clock), c.snap ? 1 : 0) << c.name;
        EXPECT_EQ(s->game.players[1].health, c.snap ? 100 : 51) << c.name;
    }
}

TEST_F(ModesFixture, SpeedRefusedOnlyPastWhatTheWalkAllows) {
    fresh(FairPlayMode::refuse);
    Player& p = player(0, 0, 100.5f, 200.5f);
    // Reports 0.2 units a frame along x (12 units a second, 1.5 times the walk).
    int answered = 0;
    for (int i = 0; i < 120; ++i) {
        rec->clear();
        position(0, Vec3{p.pos.x + 0.2f, p.pos.y, p.pos.z});
        answered += static_cast<int>(sends_of(kMsgPlayerPosition).size());
        record();
    }
    EXPECT_GT(answered, 0);
    EXPECT_EQ(fairplay_recent(fp(), 0, Rule::speed, s->clock.server_clock), 2) << "once a second, for two seconds";
    // Over any second the accepted positions stay within the limit.
    EXPECT_LT(p.pos.x - 100.5f, 2.0f * (8.0f * 1.10f + 2.0f) + 0.5f);
}

// At the end of a round the game places every living player anew, with no
// death before: his reports from there are no fast walk.
TEST_F(ModesFixture, APlayerPlacedAnewWithoutADeathIsNoFastWalk) {
    fresh(FairPlayMode::refuse);
    Player& p = player(0, 0, 100.5f, 200.5f);
    for (int i = 0; i < 60; ++i) {
        if (i % 6 == 0) position(0, p.pos);
        record();
    }
    spawn_player(*s, 0, 300.5f, 300.5f);
    for (int i = 0; i < 60; ++i) {
        if (i % 6 == 0) position(0, Vec3{p.pos.x + 0.05f, p.pos.y, p.pos.z});
        record();
    }
    EXPECT_EQ(fairplay_recent(fp(), 0, Rule::speed, s->clock.server_clock), 0);
    EXPECT_EQ(fp().refused_total[static_cast<int>(Rule::speed)], 0u);
}

TEST_F(ModesFixture, BuildOutOfReachRefusedAndTheViewPutBack) {
    struct Case {
        FairPlayMode mode;
        int x;
        bool built;
    } cases[] = {
        {FairPlayMode::refuse, 104, true},
        {FairPlayMode::refuse, 140, false},
        {FairPlayMode::flag, 140, true},
        {FairPlayMode::off, 140, true},
    };
    for (const Case& c : cases) {
        fresh(c.mode);
        Player& p = player(0, 0, 100.5f, 200.5f);
        p.tool = 1;
        record(10);
        rec->clear();
        build(0, c.x, 200, 39);
        EXPECT_EQ(is_solid_in_map(s->world, c.x, 200, 39), c.built) << fairplay_mode_name(c.mode) << " " << c.x;
        const auto actions = sends_of(kMsgBlockAction);
        ASSERT_EQ(actions.size(), 1u);
        // Built: relayed to all; refused: the builder alone is told it is air.
        EXPECT_EQ(actions[0].bytes[2], c.built ? 0 : 1);
        EXPECT_EQ(actions[0].receiver, c.built ? kAllConnected : 0);
    }
}

TEST_F(ModesFixture, BuildFromWhereTheClientWasUntilThePutBackReachedIt) {
    // The server holds the body 6 units above the floor and answers a report
    // from the floor with its own position; until the answer arrives (a
    // report's window, 0.25 s here) the client builds from where it thought it
    // was. The block lies 3.5 units from that claim and 8.3 from the eye the
    // server holds.
    struct Case {
        const char* name;
        Vec3 claim_off;  // the refused report, from the server's position
        double after;    // seconds from the put-back to the build
        bool built;
    } cases[] = {
        {"just after the put-back", {0.0f, 0.0f, 6.0f}, 0.1, true},
        {"long after the put-back", {0.0f, 0.0f, 6.0f}, 1.0, false},
        {"a claim too far off to be the body's", {10.0f, 0.0f, 6.0f}, 0.1, false},
    };
    for (const Case& c : cases) {
        fresh(FairPlayMode::refuse);
        fp().limits.reach = 8.0f;  // the distances below are laid out for it
        Player& p = player(0, 0, 100.5f, 200.5f);
        p.tool = 1;
        p.pos.z -= 6.0f;
        p.eye = p.pos;
        record(30);
        position(0, Vec3{p.pos.x + c.claim_off.x, p.pos.y + c.claim_off.y, p.pos.z + c.claim_off.z});
        ASSERT_EQ(sends_of(kMsgPlayerPosition).size(), 1u) << c.name << ": answered with the server's position";
        record(static_cast<int>(c.after * 60.0));
        build(0, 103, 200, kFloor - 1);
        EXPECT_EQ(is_solid_in_map(s->world, 103, 200, kFloor - 1), c.built) << c.name;
    }
}

TEST_F(ModesFixture, KickPastTheScoreThresholdWithTheRulesAsReason) {
    fresh(FairPlayMode::kick);
    fp().kick_score = 3;
    Player& p = player(0, 0, 100.5f, 200.5f);
    p.tool = 1;
    arrange_wall_only_target();
    // Three flags of the rules that act make the kick: two of reach, and
    // the third hit through the wall, a second after two strikes.
    hit(0, 1, 0);
    build(0, 140, 200, 39);
    record(72);  // a rule counts once a second
    hit(0, 1, 0);
    build(0, 140, 200, 39);
    EXPECT_EQ(s->game.players[0].in_use, 1);
    EXPECT_EQ(fairplay_recent(fp(), 0, Rule::sight, s->clock.server_clock), 0) << "strikes only";
    record(72);
    hit(0, 1, 0);
    EXPECT_EQ(s->game.players[0].in_use, 0);
    EXPECT_EQ(fp().kicks_total, 1u);
    bool told = false;
    for (const Event& e : rec->sends())
        if (e.id() == kMsgChatMessage && e.receiver == 0) {
            const std::string text(reinterpret_cast<const char*>(e.bytes.data() + 3));
            told = text == "Kicked by fair play: sight, reach";
        }
    EXPECT_TRUE(told);
}
