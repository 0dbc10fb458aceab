// The movement step on a flat map (floor at z = 40) with a hand-driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "game/game_fixture.h"

using namespace gametest;

namespace {

// Checks walking, falling, jumping, climbing, crouching and looking, mostly by driving one body in
// slot 0 over the flat map. step() moves the clock and calls move_player directly, so no other
// player update interferes and its landing result comes back to the test. Tests usually settle()
// the body first, then set a key, speed or position and compare one step with values worked out by
// hand. Heights run downwards: a smaller z is higher, and a standing body's feet are at pos.z +
// 2.25.
struct MovementFixture : GameFixture {
    Player& slot() { return s->game.players[0]; }
    void SetUp() override {
        // The base set-up builds the map and the server state that the player needs, so it has to
        // run first.
        GameFixture::SetUp();
        player(0, 0, 100.5f, 200.5f);
    }
    // Lets the body creep onto the floor until a frame's fall no longer fits.
    void settle() {
        // Two seconds of frames. A failed ASSERT leaves this helper but not the test that called
        // it.
        for (int i = 0; i < 120; ++i) ASSERT_EQ(step(), 0);
    }
    // The result is 0 for no hard landing, -1 for a hard landing without damage, and otherwise the
    // damage.
    int step(float dt = kFrame) {
        advance(dt);
        return move_player(s->world, slot(), s->clock.frame_dt, s->clock.server_clock);
    }
    // A body whose feet are just above the floor and whose fall speed after
    // the gravity step will be v.
    void falling_at(float v) {
        Player& q = slot();
        q.pos.z = static_cast<float>(kFloor) - 2.25f - 0.01f;
        q.airborne = 1;
        // Undoes the gravity step, which computes (v0 + dt) / (1 + dt). For v = 0.5 the start is
        // 0.5 * 1.01667 - 0.01667 = 0.49167, and the step brings it back to 0.5.
        q.vel = Vec3{0.4f, -0.2f, v * (kFrame + 1.0f) - kFrame};
    }
};

}  // namespace

TEST_F(MovementFixture, SpawnFallsOntoTheFloorWithoutDamageAndThenStandsStill) {
    spawn_player(*s, 0, 100.5f, 200.5f);
    Player& q = slot();
    // Feet start at 37.6 + 2.25 = 39.85, a short drop above the floor, too small to count as a
    // hard landing.
    EXPECT_FLOAT_EQ(q.pos.z, 37.6f);
    settle();
    EXPECT_LT(q.pos.z + 2.25f, static_cast<float>(kFloor));  // feet above the floor voxel
    EXPECT_GT(q.pos.z + 2.25f, static_cast<float>(kFloor) - 0.05f);
    const Vec3 rest = q.pos;
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(step(), 0);
        EXPECT_EQ(q.vel.z, 0.0f);
        EXPECT_EQ(q.airborne, 0);
        // Compared exactly, since a resting body must not creep by even one rounding step.
        EXPECT_EQ(q.pos.z, rest.z);
        EXPECT_EQ(q.eye.z, rest.z);
    }
}

TEST_F(MovementFixture, JumpRisesAndLandsHardWithoutDamage) {
    settle();
    Player& q = slot();
    const float ground = q.pos.z;
    q.jump = 1;
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(q.jump, 0);
    // The jump sets -0.36, then gravity and air drag apply in the same step: (-0.36 + 0.01667) /
    // 1.01667 is about -0.338.
    EXPECT_FLOAT_EQ(q.vel.z, (-0.36f + kFrame) / (kFrame + 1.0f));
    EXPECT_LT(q.pos.z, ground);
    float highest = q.pos.z;
    int result = 0;
    // The first non-zero result is the landing, so the loop ends there and highest covers the
    // whole flight.
    for (int i = 0; i < 200 && result == 0; ++i) {
        result = step();
        highest = std::min(highest, q.pos.z);
    }
    EXPECT_EQ(result, -1);  // v above 0.24 but below 0.58
    EXPECT_LT(highest, ground - 1.0f);
    EXPECT_NEAR(q.pos.z, ground, 0.3f);
}

TEST_F(MovementFixture, LandingSpeedDecidesTheResult) {
    struct Case {
        float v;
        int result;
        bool halved;
    } cases[] = {{0.2f, 0, false}, {0.5f, -1, true}, {0.68f, 40, true}, {0.74f, 104, true}};
    // The damage fits 4096 * (v - 0.58)^2 with the fraction dropped: 0.68 gives 40.96 and so 40,
    // 0.74 gives 104.86 and so 104.
    for (const Case& c : cases) {
        falling_at(c.v);
        const int r = step();
        EXPECT_EQ(r, c.result) << c.v;
        EXPECT_EQ(slot().vel.z, 0.0f) << c.v;
        EXPECT_EQ(slot().airborne, 0) << c.v;
        if (c.halved) {
            // Drag alone would leave about 0.197 of the sideways 0.2, and halving brings it below
            // 0.1. The limit of 0.12 separates the two.
            EXPECT_LT(std::fabs(slot().vel.y), 0.2f * 0.6f) << c.v;
        }
    }
}

TEST_F(MovementFixture, ClimbsAOneVoxelStepAndTheEyeCatchesUp) {
    // The raised area begins at x = 101, just ahead of the body at 100.5, and is wide enough in y
    // for it to stand on.
    for (int x = 101; x < 110; ++x)
        for (int y = 195; y < 206; ++y) build_block(s->world, x, y, kFloor - 1, 0x808080);
    settle();
    Player& q = slot();
    const float before = q.pos.z;
    q.vel.x = 0.2f;  // carries the leading face into the step this frame
    EXPECT_EQ(step(), 0);
    EXPECT_GT(q.pos.x, 100.5f);
    EXPECT_NEAR(q.pos.z, before - 1.0f, 1e-5f);
    // Ground friction comes first, then climbing halves what is left: 0.2 / 1.06667 * 0.5 =
    // 0.09375.
    EXPECT_FLOAT_EQ(q.vel.x, 0.2f / (kFrame * 4.0f + 1.0f) * 0.5f);
    EXPECT_EQ(q.last_climb_time, s->clock.server_clock);
    // The body jumps up a voxel at once while the eye stays behind and makes up the gap evenly
    // over 0.25 seconds, so half of it remains after 0.125.
    EXPECT_NEAR(q.eye.z, q.pos.z + 1.0f, 1e-5f);
    update_eye(q, s->clock.server_clock + 0.125);
    EXPECT_NEAR(q.eye.z, q.pos.z + 0.5f, 1e-5f);
    update_eye(q, s->clock.server_clock + 0.25);
    EXPECT_EQ(q.eye.z, q.pos.z);
}

// Feet on the floor's top face, as a report or f32 rounding puts them: the
// floor under the feet is no step to climb. Feet sunk into the floor are
// still lifted out by the step rule.
TEST_F(MovementFixture, FeetOnTheFloorTopStandAndWalkWithoutClimbing) {
    struct Case {
        const char* name;
        float above;  // pos.z this far above the floor's top face
        bool lifted;
    } cases[] = {
        {"exactly a standing body's height", 2.25f, false},
        {"0.01 higher", 2.26f, false},
        {"0.01 lower: feet in the floor", 2.24f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool walking : {false, true}) {
            Player& q = slot();
            // This resets place, speed and eye but not the movement key, which is why move_forward
            // is written in both passes.
            stand(q, 100.5f, 200.5f);
            q.pos.z = static_cast<float>(kFloor) - c.above;
            q.eye = q.pos;
            q.move_forward = walking ? 1 : 0;
            const float z = q.pos.z;
            bool climbed = false;
            float highest = z;
            for (int i = 0; i < 30; ++i) {
                const int landing = step();
                // A body lifted out of the floor drops back and may land hard, so its result is
                // left unchecked.
                if (!c.lifted) {
                    ASSERT_EQ(landing, 0) << i;
                }
                // The clock moves on with every step, so a climb time left by an earlier case
                // cannot match.
                climbed = climbed || q.last_climb_time == s->clock.server_clock;
                highest = std::min(highest, q.pos.z);
            }
            EXPECT_EQ(climbed, c.lifted) << walking;
            if (!c.lifted) {
                // Highest means smallest z, so equality says the body did not rise in any of the
                // 30 steps.
                EXPECT_EQ(highest, z) << walking;  // never above where it started
                EXPECT_GE(q.pos.z + 2.25f, static_cast<float>(kFloor) - 0.01f) << walking;
                EXPECT_LE(q.pos.z, static_cast<float>(kFloor) - 2.25f) << walking;
                EXPECT_EQ(q.airborne, 0) << walking;
            }
            if (walking && !c.lifted) {
                EXPECT_GT(q.pos.x, 100.6f);
            }
        }
    }
}

// A client drawing many frames a second comes to rest crouched with its
// feet one rounding step above the floor at 12; standing up then puts it at
// exactly 2.25 above the top face, and it must stay there.
TEST_F(MovementFixture, StandingUpFromACrouchOntoTheFloorTopDoesNotLiftTheBody) {
    // The height matters because float spacing depends on magnitude; a floor at 40 would round
    // differently and miss this case.
    constexpr int kLowFloor = 12;
    auto heights = std::make_unique<uint32_t[]>(512 * 512);
    for (int i = 0; i < 512 * 512; ++i) heights[i] = static_cast<uint32_t>(kLowFloor) << 24 | 0x00707070u;
    map_build_from_heights(s->world, heights.get());
    map_index_columns(s->world);
    world_init(s->world);

    Player& q = slot();
    stand(q, 100.5f, 200.5f);
    q.crouch = 1;
    q.pos.z = 10.6499996f;  // crouched feet at 11.999999
    q.eye = q.pos;
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(q.pos.z, 10.6499996f);  // at rest
    ASSERT_EQ(q.airborne, 0);

    // Standing up subtracts 0.9. Floats near 10 are about 0.00000095 apart, so 10.6499996 - 0.9
    // rounds to exactly 9.75 and the feet land on the top face itself.
    apply_crouch_key(q, false);
    ASSERT_EQ(q.pos.z, static_cast<float>(kLowFloor) - 2.25f);
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(step(), 0) << i;
        ASSERT_EQ(q.pos.z, 9.75f) << i;
        ASSERT_NE(q.last_climb_time, s->clock.server_clock) << i;
    }
    q.move_forward = 1;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(step(), 0) << i;
    EXPECT_GT(q.pos.x, 100.6f);
    EXPECT_EQ(q.pos.z, 9.75f);
}

TEST_F(MovementFixture, NoClimbWhenCrouchedOrLookingDown) {
    for (int x = 101; x < 110; ++x)
        for (int y = 195; y < 206; ++y) build_block(s->world, x, y, kFloor - 1, 0x808080);
    settle();
    // A full copy, so the crouch and the look direction of one case do not carry over into the
    // next.
    const Player rest = slot();
    struct Case {
        const char* name;
        bool crouch;
        float forward_z;
    } cases[] = {{"crouched", true, 0.0f}, {"looking down", false, 0.5f}};
    for (const Case& c : cases) {
        Player& q = slot();
        q = rest;
        set_orientation(q, 1.0f, 0.0f, c.forward_z);
        if (c.crouch) apply_crouch_key(q, true);
        // Taken after the crouch key, which shifts z by 0.9 itself; the later comparison then sees
        // just the movement step.
        const float z = q.pos.z;
        q.vel.x = 0.2f;
        step();
        // Without a climb the step acts as a wall: x stays put and the speed into it is cleared.
        EXPECT_EQ(q.pos.x, 100.5f) << c.name;
        EXPECT_EQ(q.vel.x, 0.0f) << c.name;
        EXPECT_NEAR(q.pos.z, z, 0.02f) << c.name;
    }
}

TEST_F(MovementFixture, CrouchShiftsOnTheGroundButNotInTheAir) {
    Player& q = slot();
    const float z = q.pos.z;
    // Crouching on the ground lowers pos by 0.9 so that the feet stay where they are, now 1.35
    // below it.
    apply_crouch_key(q, true);
    EXPECT_EQ(q.crouch, 1);
    EXPECT_FLOAT_EQ(q.pos.z, z + 0.9f);
    apply_crouch_key(q, true);  // held: nothing more
    EXPECT_FLOAT_EQ(q.pos.z, z + 0.9f);
    apply_crouch_key(q, false);
    EXPECT_EQ(q.crouch, 0);
    EXPECT_FLOAT_EQ(q.pos.z, z);
    // In the air crouching leaves pos alone, but standing up still subtracts 0.9, so a full press
    // and release ends 0.9 higher than it began.
    q.airborne = 1;
    apply_crouch_key(q, true);
    EXPECT_EQ(q.crouch, 1);
    EXPECT_EQ(q.pos.z, z);
    apply_crouch_key(q, false);  // standing up lifts the body all the same
    EXPECT_FLOAT_EQ(q.pos.z, z - 0.9f);
}

TEST_F(MovementFixture, AccelerationByKeysAndState) {
    settle();
    const Player rest = slot();
    const float dt = kFrame;
    // Friction divides the speed by this after acceleration. Walking forward gives 0.016667 /
    // 1.066667 = 0.015625; in the air the divisor is just 1.016667.
    const float ground = dt * 4.0f + 1.0f;
    const float air = dt + 1.0f;
    struct Case {
        const char* name;
        int fwd, back, left, right, crouch, sneak, airborne;
        float vx, vy;  // expected after the step
    } cases[] = {
        {"forward", 1, 0, 0, 0, 0, 0, 0, dt / ground, 0.0f},
        {"backward", 0, 1, 0, 0, 0, 0, 0, -dt / ground, 0.0f},
        {"diagonal", 1, 0, 1, 0, 0, 0, 0, dt * 0.70710677f / ground, -(dt * 0.70710677f) / ground},
        {"right", 0, 0, 0, 1, 0, 0, 0, 0.0f, dt / ground},
        {"crouched", 1, 0, 0, 0, 1, 0, 0, dt * 0.3f / ground, 0.0f},
        {"sneaking", 1, 0, 0, 0, 0, 1, 0, dt * 0.5f / ground, 0.0f},
        {"in the air", 1, 0, 0, 0, 1, 1, 1, dt * 0.1f / air, 0.0f},
    };
    for (const Case& c : cases) {
        Player& q = slot();
        q = rest;
        q.move_forward = c.fwd;
        q.move_backward = c.back;
        q.move_left = c.left;
        q.move_right = c.right;
        // Written directly instead of through apply_crouch_key, so the body is not shifted and the
        // case tests acceleration alone. The airborne row sets crouch and sneak too, showing that
        // the factor 0.1 replaces theirs.
        q.crouch = c.crouch;
        q.sneak = c.sneak;
        q.airborne = c.airborne;
        // High enough that the step cannot land, which would clear airborne and change the speeds.
        if (c.airborne) q.pos.z -= 5.0f;
        step();
        EXPECT_FLOAT_EQ(q.vel.x, c.vx) << c.name;
        EXPECT_FLOAT_EQ(q.vel.y, c.vy) << c.name;
    }
}

TEST_F(MovementFixture, TheMapEdgeIsAWall) {
    Player& q = slot();
    stand(q, 0.6f, 200.5f);
    settle();
    q.vel.x = -0.5f;
    step();
    // The blocked move is refused whole: x keeps its old value instead of sliding up to the edge.
    EXPECT_EQ(q.pos.x, 0.6f);
    EXPECT_EQ(q.vel.x, 0.0f);
    stand(q, 200.5f, 511.4f);
    settle();
    q.vel.y = 0.5f;
    step();
    EXPECT_EQ(q.pos.y, 511.4f);
    EXPECT_EQ(q.vel.y, 0.0f);
}

TEST(Orientation, DerivesStrafeAndHeightAndKeepsThemForAVerticalLook) {
    Player p;
    // The horizontal length is 5, so strafe is (-4/5, 3/5). Height is built from the unscaled look
    // and strafe: (-0.3, -0.4, 5.0).
    set_orientation(p, 3.0f, 4.0f, 0.5f);
    EXPECT_FLOAT_EQ(p.strafe.x, -0.8f);
    EXPECT_FLOAT_EQ(p.strafe.y, 0.6f);
    EXPECT_FLOAT_EQ(p.height.x, -0.5f * 0.6f);
    EXPECT_FLOAT_EQ(p.height.y, 0.5f * -0.8f);
    EXPECT_FLOAT_EQ(p.height.z, 3.0f * 0.6f - 4.0f * -0.8f);
    const Vec3 strafe = p.strafe, height = p.height;
    // Neither look gives a usable horizontal length: the first is zero and the second overflows
    // when squared. Strafe and height keep their old values while forward is still replaced.
    for (const Vec3 look : {Vec3{0.0f, 0.0f, 1.0f}, Vec3{3e38f, 3e38f, 0.0f}}) {
        set_orientation(p, look.x, look.y, look.z);
        EXPECT_EQ(p.forward.x, look.x);
        EXPECT_EQ(p.forward.z, look.z);
        EXPECT_EQ(p.strafe.x, strafe.x);
        EXPECT_EQ(p.strafe.y, strafe.y);
        EXPECT_EQ(p.height.z, height.z);
    }
}

// Flooring matters below zero, where a plain cast would turn -0.5 into 0, a cell inside the map.
// Huge values are held at one billion either way, since converting a float that does not fit an
// int is undefined, and NaN goes to the low end.
TEST(CellOf, FloorsAndHoldsHugeAndNonFiniteValues) {
    EXPECT_EQ(cell_of(3.7f), 3);
    EXPECT_EQ(cell_of(-0.5f), -1);
    EXPECT_EQ(cell_of(1e20f), 1000000000);
    EXPECT_EQ(cell_of(-INFINITY), -1000000000);
    EXPECT_EQ(cell_of(NAN), -1000000000);
}
