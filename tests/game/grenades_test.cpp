// Grenades on a flat map: fuse, flight and bounce, blast, map damage, the
// table's order.
#include <gtest/gtest.h>

#include <cmath>

#include "game/damage.h"
#include "game/game_fixture.h"
#include "game/grenades.h"
#include "net/game_host.h"

using namespace gametest;
using namespace nettest;

namespace {

// Tests the life of a grenade from the throw message to the explosion, its damage to players and
// the hole it leaves in the map. Grenades enter the server's table in two ways: throw_grenade goes
// through the message handler, with its stock and capacity rules and its relay, while place writes
// a record directly. A pass then moves or explodes them, either through frame(), which also
// updates the players, or through blast(), which leaves the players where the test put them. Tests
// read the result from the table, the players and the recorded sends.
struct GrenadeFixture : GameFixture {
    Grenade& g(int i) { return s->game.grenades_in_flight[i]; }
    // A grenade resting in the air at `at` that explodes in the next pass.
    void place(Vec3 at, int owner, double fuse_left = -1.0) {
        // Appends without checking for a full table, so callers must stay within kMaxGrenades. No
        // stock is taken and nothing is sent.
        Grenade& n = g(s->game.grenade_count++);
        n.position = at;
        n.velocity = Vec3{};
        // The default of -1 puts the explosion one second in the past, so the next pass sets it
        // off.
        n.explode_time = s->clock.server_clock + fuse_left;
        n.owner = owner;
    }
    // The grenade pass alone, so that nobody moves before the blast.
    void blast() {
        // The clock moves first because the pass compares it with explode_time.
        advance();
        process_grenades(*s);
        world_maintain(s->world);
    }
    void throw_grenade(int id, float fuse) {
        GrenadeThrowMsg m;
        m.fuse = fuse;
        const Wire<GrenadeThrowMsg> w = wire(m);
        handle_message(*s, id, w.bytes, w.length);
    }
};

}  // namespace

TEST_F(GrenadeFixture, ThrowAppendsTheRecordAndRelaysTheFuseAsSent) {
    Player& p = player(0, 0, 100.5f, 200.5f);
    player(1, 1, 120.5f, 200.5f);
    p.vel = Vec3{0.1f, 0.0f, 0.0f};
    set_orientation(p, 0.6f, 0.8f, -0.2f);
    throw_grenade(0, 10.0f);
    ASSERT_EQ(s->game.grenade_count, 1);
    EXPECT_EQ(p.grenades, 2);
    // The fuse of 10 is cut to 3 seconds in the record, yet the relay checked below still carries
    // 10.
    EXPECT_EQ(g(0).explode_time, s->clock.server_clock + 3.0);
    EXPECT_EQ(g(0).position.z, p.eye.z);
    // The thrower's own velocity is added to the look direction: 0.1 + 0.6 = 0.7 on x.
    EXPECT_FLOAT_EQ(g(0).velocity.x, 0.1f + 0.6f);
    EXPECT_EQ(g(0).owner, 0);
    const auto relays = sends_of(kMsgGrenadeThrow);
    ASSERT_EQ(relays.size(), 1u);
    // The thrower gets no copy of his own grenade.
    EXPECT_EQ(relays[0].receiver, 1);
    const GrenadeThrowMsg m = read_as<GrenadeThrowMsg>(relays[0]);
    EXPECT_EQ(m.player_id, 0);
    EXPECT_EQ(m.fuse, 10.0f);
    EXPECT_EQ(m.pos.x, p.eye.x);
    EXPECT_EQ(m.vel.y, g(0).velocity.y);
}

TEST_F(GrenadeFixture, FuseTenExplodesAfterThreeSecondsAndFuseZeroTheNextFrame) {
    Player& p = player(0, 0, 100.5f, 200.5f);
    p.pos.z = p.eye.z = 10.0f;  // high up: the grenade falls freely for a while
    throw_grenade(0, 10.0f);
    const double thrown = s->clock.server_clock;
    int frames = 0;
    // Three seconds are about 180 frames; the cap of 400 ends the loop if the grenade fails to
    // explode.
    while (s->game.grenade_count > 0 && frames < 400) {
        frame();
        ++frames;
    }
    EXPECT_GT(s->clock.server_clock, thrown + 3.0);
    // The explosion falls on the first frame past the fuse; two frames of slack absorb rounding in
    // the summed clock.
    EXPECT_LT(s->clock.server_clock, thrown + 3.0 + 2.0 / 60.0);

    throw_grenade(0, 0.0f);
    ASSERT_EQ(s->game.grenade_count, 1);
    frame();
    EXPECT_EQ(s->game.grenade_count, 0);
    // A negative fuse acts like zero. This third throw empties the stock of three, so the one
    // after it adds no record.
    throw_grenade(0, -1.0f);  // the last grenade
    frame();
    EXPECT_EQ(s->game.grenade_count, 0);
    EXPECT_EQ(p.grenades, 0);
    throw_grenade(0, 1.0f);  // none left
    EXPECT_EQ(s->game.grenade_count, 0);
}

TEST_F(GrenadeFixture, BouncesOffTheFloorKeepingAThirdOfItsSpeed) {
    // Just above the floor's top face at 40, so one frame of downward speed enters the solid
    // voxel.
    place(Vec3{100.5f, 200.5f, 39.9f}, 0, 10.0);
    g(0).velocity = Vec3{0.5f, -0.25f, 1.0f};
    frame();
    EXPECT_EQ(g(0).position.x, 100.5f);  // back where it was
    EXPECT_EQ(g(0).position.z, 39.9f);
    EXPECT_FLOAT_EQ(g(0).velocity.x, 0.5f * 0.36f);
    EXPECT_FLOAT_EQ(g(0).velocity.y, -0.25f * 0.36f);
    // Gravity is added before the bounce: 1 + 1/60 is flipped and scaled by 0.36, giving about
    // -0.366.
    EXPECT_FLOAT_EQ(g(0).velocity.z, -(1.0f + kFrame) * 0.36f);
    // A wall ahead: x is flipped instead.
    build_block(s->world, 102, 200, 35, 0x808080);
    // The same record is reused, its ten-second fuse still running. The block fills x from 102 to
    // 103, so the move from 101.9 hits its side.
    g(0).position = Vec3{101.9f, 200.5f, 35.5f};
    g(0).velocity = Vec3{0.5f, 0.0f, 0.0f};
    frame();
    EXPECT_EQ(g(0).position.x, 101.9f);
    EXPECT_FLOAT_EQ(g(0).velocity.x, -0.5f * 0.36f);
}

// The argument is the squared distance. The amounts match 4096 / r2 with the fraction dropped:
// 4096 / 169 = 24.2 gives 24, and 4096 / 768 = 5.3 gives 5. Zero and tiny distances yield 4096
// instead of a division that blows up.
TEST(BlastDamage, AmountsByDistance) {
    struct Case {
        float r2;
        int amount;
    } cases[] = {{16.0f, 256}, {40.96f, 100}, {64.0f, 64}, {169.0f, 24}, {768.0f, 5}, {0.0f, 4096}, {1e-38f, 4096}};
    for (const Case& c : cases) EXPECT_EQ(blast_damage(c.r2), c.amount) << c.r2;
}

TEST_F(GrenadeFixture, BlastHurtsEnemiesAndTheThrowerButNotTeammatesOrThroughWalls) {
    Player& thrower = player(0, 0, 100.5f, 200.5f);
    Player& enemy = player(1, 1, 104.5f, 200.5f);
    Player& mate = player(2, 0, 100.5f, 202.5f);
    Player& hidden = player(3, 1, 100.5f, 190.5f);
    // The wall stands at y = 195, between the grenade at 200.5 and the hidden player at 190.5, and
    // is wide and tall enough to block the line between them.
    for (int z = 20; z < kFloor; ++z)
        for (int x = 95; x < 106; ++x) build_block(s->world, x, 195, z, 0x808080);  // wall between
    // Moving the eyes alone is enough, since the blast measures its distance to them. blast() runs
    // no player update that would pull them back to the bodies.
    thrower.eye.z = enemy.eye.z = mate.eye.z = hidden.eye.z = 30.0f;
    place(Vec3{100.5f, 200.5f, 30.0f + 2.0f}, 0);  // 2 below the thrower's eye
    // Level with the grenade and 4 away gives r2 = 16 and 256 damage, far above the 100 health.
    enemy.eye.z = 32.0f;                              // 4 from the grenade on x
    blast();
    EXPECT_EQ(enemy.alive, 0);
    EXPECT_EQ(thrower.alive, 0);  // 1024
    // He is about 2.8 from the grenade, which would be 512 damage, so his team alone spares him.
    EXPECT_EQ(mate.alive, 1);
    EXPECT_EQ(mate.health, 100);
    EXPECT_EQ(hidden.alive, 1);
    EXPECT_EQ(hidden.health, 100);
    EXPECT_EQ(thrower.score, 1);  // the enemy; his own death credits nobody
    EXPECT_EQ(thrower.kills, 1);
    EXPECT_EQ(thrower.deaths, 1);
    EXPECT_EQ(enemy.kills, 0);
    EXPECT_EQ(enemy.deaths, 1);
    EXPECT_EQ(mate.deaths, 0);
    const auto kills = sends_of(kMsgKillNotice);
    ASSERT_EQ(kills.size(), 2u);
    EXPECT_EQ(read_as<KillNoticeMsg>(kills[0]).kind, kKillGrenade);
    // Notices follow player ids, not distance or the order of the eyes along the blast.
    EXPECT_EQ(read_as<KillNoticeMsg>(kills[0]).victim, 0);  // id order
    EXPECT_EQ(read_as<KillNoticeMsg>(kills[1]).victim, 1);

    // Without the wall the hidden player (about 10 away) is hurt.
    for (int z = 20; z < kFloor; ++z)
        for (int x = 95; x < 106; ++x) remove_block(s->world, x, 195, z);
    world_maintain(s->world);
    // The hidden eye is 10 away on y and 2 on z: r2 = 104, so 4096 / 104 gives 39 damage, enough
    // to hurt but not to kill.
    place(Vec3{100.5f, 200.5f, 32.0f}, 0);
    blast();
    EXPECT_LT(hidden.health, 100);
    EXPECT_EQ(hidden.alive, 1);
}

TEST_F(GrenadeFixture, BlastDigsItsCubeAndRelaysItBeforeTheEdit) {
    player(0, 1, 300.5f, 200.5f);
    player(1, 0, 100.5f, 200.5f);
    // A z of 40.2 lies inside the top floor voxel, so the cube is centred on cell (300, 200, 40).
    place(Vec3{300.5f, 200.5f, 40.2f}, 0);
    frame();
    const auto actions = sends_of(kMsgBlockAction);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].receiver, kAllConnected);
    const BlockActionMsg m = read_as<BlockActionMsg>(actions[0]);
    EXPECT_EQ(m.kind, 3);
    EXPECT_EQ(m.player_id, 0);
    EXPECT_EQ(m.x, 300);
    EXPECT_EQ(m.y, 200);
    EXPECT_EQ(m.z, 40);
    // The layer at 39 was air already, so the check covers 40 and 41; 42 lies outside the cube and
    // must stay solid.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int z = 40; z <= 41; ++z) EXPECT_FALSE(is_solid_in_map(s->world, 300 + dx, 200 + dy, z));
    EXPECT_TRUE(is_solid_in_map(s->world, 300, 200, 42));
    // Team 1 on x >= 256 is its own half.
    EXPECT_EQ(s->game.players[0].own_half_damage_time, calendar.now);
    place(Vec3{300.5f, 220.5f, 40.2f}, 1);
    frame();
    EXPECT_EQ(s->game.players[1].own_half_damage_time, 0);
}

TEST_F(GrenadeFixture, OutsideTheMapNoEditAndNoRelay) {
    player(0, 0, 100.5f, 200.5f);
    // One position past a limit at a time: x below 0, y at 512, z in cell -2 and z in cell 63.
    // Cells are floored, so -1.5 falls in -2.
    for (const Vec3 at : {Vec3{-0.5f, 10.0f, 30.0f}, Vec3{10.0f, 512.0f, 30.0f}, Vec3{10.0f, 10.0f, -1.5f},
                          Vec3{10.0f, 10.0f, 63.0f}}) {
        place(at, 0);
        frame();
    }
    EXPECT_TRUE(sends_of(kMsgBlockAction).empty());
    // The cube around cell -1 still reaches layer 0 of the map, which is why this height is
    // accepted.
    place(Vec3{10.5f, 10.5f, -0.5f}, 0);  // cell z = -1 still digs
    frame();
    EXPECT_EQ(sends_of(kMsgBlockAction).size(), 1u);
}

// Removal copies the last record into the freed slot and the pass goes on with the next index. The
// moved grenade therefore skips this frame and keeps z = 20, while the one in slot 1 has already
// fallen; z grows downwards.
TEST_F(GrenadeFixture, TheLastRecordTakesTheSlotAndWaitsForTheNextFrame) {
    place(Vec3{100.5f, 200.5f, 20.0f}, 0);        // explodes
    place(Vec3{110.5f, 200.5f, 20.0f}, 0, 10.0);  // flies
    place(Vec3{120.5f, 200.5f, 20.0f}, 0, 10.0);  // moves into slot 0 unmoved
    frame();
    ASSERT_EQ(s->game.grenade_count, 2);
    EXPECT_EQ(g(0).position.x, 120.5f);
    EXPECT_EQ(g(0).position.z, 20.0f);
    EXPECT_EQ(g(1).position.x, 110.5f);
    EXPECT_GT(g(1).position.z, 20.0f);
}

TEST_F(GrenadeFixture, TheSixtyFifthIsRefusedAndTheThrowerKeepsHisGrenade) {
    Player& p = player(0, 0, 100.5f, 200.5f);
    // Ten-second fuses keep the table full while the throw is handled.
    for (int i = 0; i < kMaxGrenades; ++i) place(Vec3{50.5f, 50.5f, 20.0f}, 1, 10.0);
    rec->clear();
    throw_grenade(0, 2.0f);
    EXPECT_EQ(s->game.grenade_count, kMaxGrenades);
    // A full table is noticed before the stock is charged, so the refused throw costs nothing.
    EXPECT_EQ(p.grenades, 3);
    EXPECT_TRUE(rec->sends().empty());
}

TEST_F(GrenadeFixture, AHugeThrowFliesAndExplodesWithoutAFault) {
    Player& p = player(0, 0, 100.5f, 200.5f);
    p.grenades = 3;
    for (const Vec3 look : {Vec3{3e38f, -3e38f, 3e38f}, Vec3{1e20f, 0.0f, -1e20f}, Vec3{0.0f, 0.0f, 3e38f}}) {
        // Written straight into forward so that the huge values reach the throw unchanged.
        // Squaring 3e38 overflows a float to infinity, so flight and blast have to cope with
        // non-finite numbers.
        p.forward = look;
        throw_grenade(0, 0.5f);
    }
    ASSERT_EQ(s->game.grenade_count, 3);
    // Sixty frames are one second, twice the fuse.
    for (int f = 0; f < 60 && s->game.grenade_count > 0; ++f) frame();
    EXPECT_EQ(s->game.grenade_count, 0);
    EXPECT_EQ(p.alive, 1);
}

TEST_F(GrenadeFixture, ADeadPlayerCanStillThrowFromWhereHeDied) {
    Player& p = player(0, 0, 100.5f, 200.5f);
    p.alive = 0;
    throw_grenade(0, 1.0f);
    ASSERT_EQ(s->game.grenade_count, 1);
    EXPECT_EQ(g(0).position.x, p.eye.x);
}

// A thrower who leaves: his grenade still goes off and kills, but a newcomer
// in his slot, on no team yet, is not the one who scores.
TEST_F(GrenadeFixture, AKillOfADepartedThrowerScoresNobodyOnNoTeam) {
    player(0, 0, 100.5f, 200.5f);
    Player& enemy = player(1, 1, 104.5f, 200.5f);
    // At the enemy's eye the distance is zero and the damage reaches its maximum of 4096.
    place(Vec3{enemy.eye.x, enemy.eye.y, enemy.eye.z}, 0);
    // The departure comes before the blast, while the record still holds owner 0. That number then
    // refers to whoever sits in the slot.
    remove_player(*s, 0, 0);
    Player& newcomer = occupy(*s, 0, -1);  // the next connection takes the slot
    blast();
    EXPECT_EQ(enemy.alive, 0);
    const auto kills = sends_of(kMsgKillNotice);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(read_as<KillNoticeMsg>(kills[0]).killer, 0);  // the id that threw
    // The notice names the id from the record, but credit depends on the team of the player now in
    // the slot, and -1 earns none.
    EXPECT_EQ(newcomer.score, 0);
    EXPECT_EQ(newcomer.kills, 0);
}
