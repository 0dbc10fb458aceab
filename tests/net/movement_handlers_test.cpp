// PlayerPosition, PlayerOrientation and InputState handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/game_fixture.h"
#include "net/game_host.h"

using namespace gametest;
using namespace nettest;

namespace {

// Each helper builds a message, puts it in wire form and passes it to handle_message as if player
// 0 had sent it, so the tests cover the dispatch as well as the handler. Player 1 stands on the
// other team as the receiver of relays. SetUp clears the recorder last, so that the tests count
// only the sends they cause themselves.
struct MoveHandlerFixture : GameFixture {
    Player& me() { return s->game.players[0]; }
    void SetUp() override {
        GameFixture::SetUp();
        player(0, 0, 100.5f, 200.5f);
        player(1, 1, 110.5f, 200.5f);
        rec->clear();
    }
    // The three pad bytes differ so that a correction can be checked for carrying the sender's own
    // padding back.
    void report(Vec3 pos) {
        PlayerPositionMsg m;
        m.pad[0] = 0xAA;
        m.pad[1] = 0xBB;
        m.pad[2] = 0xCC;
        m.pos = pos;
        const Wire<PlayerPositionMsg> w = wire(m);
        handle_message(*s, 0, w.bytes, w.length);
    }
    void look(Vec3 f) {
        PlayerOrientationMsg m;
        m.forward = f;
        const Wire<PlayerOrientationMsg> w = wire(m);
        handle_message(*s, 0, w.bytes, w.length);
    }
    // The id 31 is deliberately not the sender's: a relay must carry 0, the slot the message came
    // from. The pad value 5 must come through unchanged.
    void keys(uint32_t k) {
        InputStateMsg m;
        m.player_id = 31;
        m.pad[0] = 5;
        m.keys = k;
        const Wire<InputStateMsg> w = wire(m);
        handle_message(*s, 0, w.bytes, w.length);
    }
};

}  // namespace

// The tolerance includes its limit: 3.0 off on one axis is taken without an answer, 3.01 is
// refused and answered with the server's position. NaN needs its own case because comparisons with
// it are false, so a test for "too far" alone would let it pass.
TEST_F(MoveHandlerFixture, PositionWithinToleranceIsTakenOtherwiseCorrected) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3 start = me().pos;
    struct Case {
        const char* name;
        Vec3 offset;
        bool taken;
    } cases[] = {
        {"3.0 on x", {3.0f, 0, 0}, true},     {"-3.0 on z", {0, 0, -3.0f}, true},
        {"3.01 on y", {0, 3.01f, 0}, false},  {"NaN", {nan, 0, 0}, false},
        {"infinite", {0, 0, inf}, false},     {"huge", {0, -1e30f, 0}, false},
    };
    for (const Case& c : cases) {
        // A taken report moves the player, and the next offset must be measured from the same
        // start.
        me().pos = start;
        rec->clear();
        report(Vec3{start.x + c.offset.x, start.y + c.offset.y, start.z + c.offset.z});
        if (c.taken) {
            EXPECT_EQ(me().pos.x, start.x + c.offset.x) << c.name;
            EXPECT_EQ(me().pos.z, start.z + c.offset.z) << c.name;
            EXPECT_TRUE(rec->sends().empty()) << c.name;
        } else {
            // All three axes must stay untouched. A stored NaN would fail here too, since NaN
            // equals nothing.
            EXPECT_EQ(me().pos.x, start.x) << c.name;
            EXPECT_EQ(me().pos.y, start.y) << c.name;
            EXPECT_EQ(me().pos.z, start.z) << c.name;
            const auto sent = rec->sends();
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(sent[0].receiver, 0);
            EXPECT_EQ(sent[0].flags, kDeliveryUnsequenced);
            // Byte 0 is the message id, 1 to 3 are padding, and x, y and z follow as floats at 4,
            // 8 and 12.
            EXPECT_EQ(sent[0].bytes[1], 0xAA);
            EXPECT_EQ(sent[0].bytes[3], 0xCC);
            EXPECT_EQ(f32_at(sent[0].bytes, 4), start.x);
            EXPECT_EQ(f32_at(sent[0].bytes, 12), start.z);
        }
    }
    // The origin is over 100 away on x, so a living player would be corrected; silence shows that
    // the dead get no answer.
    me().alive = 0;
    rec->clear();
    report(Vec3{0, 0, 0});
    EXPECT_TRUE(rec->sends().empty());
}

TEST_F(MoveHandlerFixture, OrientationIgnoresNonFiniteLooks) {
    // Forward is stored at the length it was sent, while strafe is scaled to length one: (0, 2) on
    // the ground gives -2 / 2 = -1 on x.
    look(Vec3{0.0f, 2.0f, 0.5f});
    EXPECT_EQ(me().forward.y, 2.0f);
    EXPECT_FLOAT_EQ(me().strafe.x, -1.0f);
    // One bad component refuses the whole look, so y keeps the 2 from before.
    look(Vec3{1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f});
    EXPECT_EQ(me().forward.y, 2.0f);
    look(Vec3{0.0f, 0.0f, -1.0f});  // straight up: forward taken, strafe kept
    EXPECT_EQ(me().forward.z, -1.0f);
    EXPECT_FLOAT_EQ(me().strafe.x, -1.0f);
    EXPECT_TRUE(rec->sends().empty());
}

// A finite look too long for its square to fit a float once made grenades
// fly off to infinity: such looks are refused too; long ones that fit are taken.
TEST_F(MoveHandlerFixture, OrientationIgnoresLooksTooLongForAFloat) {
    // The largest float is about 3.4e38. 2.1e19 squared is 4.4e38 and overflows alone; 1.1e19
    // squared is 1.2e38 and fits, but three of them add up to 3.6e38. With 1e18 the sum is only
    // 3e36.
    struct Case {
        Vec3 look;
        bool taken;
    } cases[] = {
        {{-2.1e19f, 3e18f, 1e18f}, false}, {{0.0f, 0.0f, 3e38f}, false}, {{1.1e19f, 1.1e19f, 1.1e19f}, false},
        {{1e18f, -1e18f, 1e18f}, true},    {{0.0f, 5.0f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look.x + c.look.y + c.look.z);
        // A known good look first, different from every case, so that a refused one leaves forward
        // visibly unequal to it.
        look(Vec3{1.0f, 0.0f, 0.0f});
        look(c.look);
        EXPECT_EQ(me().forward.x == c.look.x && me().forward.y == c.look.y && me().forward.z == c.look.z, c.taken);
    }
    // What the fuzzer found: a grenade thrown after such a look stays finite.
    look(Vec3{-3.3e37f, 1.7e38f, 1.7e38f});
    // The look just sent is refused, so forward is still (0, 5, 0) from the last case.
    me().vel = Vec3{0.1f, 0.0f, 0.0f};
    GrenadeThrowMsg g;
    g.fuse = 3.0f;
    const Wire<GrenadeThrowMsg> w = wire(g);
    handle_message(*s, 0, w.bytes, w.length);
    ASSERT_EQ(s->game.grenade_count, 1);
    // 100 steps of 0.02 advance the clock by 2.0, less than the fuse of 3.0, so the checks follow
    // the grenade in flight.
    for (int frame = 0; frame < 100 && s->game.grenade_count > 0; ++frame) {
        s->clock.server_clock += 0.02;
        s->clock.frame_dt = 0.02f;
        process_grenades(*s);
        for (int i = 0; i < s->game.grenade_count; ++i) {
            const Grenade& n = s->game.grenades_in_flight[i];
            EXPECT_TRUE(std::isfinite(n.position.x) && std::isfinite(n.position.y) && std::isfinite(n.position.z));
            EXPECT_TRUE(std::isfinite(n.velocity.x) && std::isfinite(n.velocity.y) && std::isfinite(n.velocity.z));
        }
    }
}

TEST_F(MoveHandlerFixture, InputSetsKeysAndRelaysWithTheSendersId) {
    keys(kKeyForward | kKeyRight | kKeyJump | kKeySneak | 0x100u);
    EXPECT_EQ(me().move_forward, 1);
    EXPECT_EQ(me().move_backward, 0);
    EXPECT_EQ(me().move_left, 0);
    EXPECT_EQ(me().move_right, 1);
    EXPECT_EQ(me().jump, 1);
    EXPECT_EQ(me().sneak, 1);
    // One relay, to player 1: the sender gets no echo. The bit 0x100 matches none of the keys
    // checked above, yet it is passed on.
    const auto relays = sends_of(kMsgInputState);
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_EQ(relays[0].receiver, 1);
    EXPECT_EQ(relays[0].flags, kDeliveryReliable);
    EXPECT_EQ(relays[0].bytes[1], 0);
    EXPECT_EQ(relays[0].bytes[2], 5);
    EXPECT_EQ(u32_at(relays[0].bytes, 4), kKeyForward | kKeyRight | kKeyJump | kKeySneak | 0x100u);
}

TEST_F(MoveHandlerFixture, FireWithAnEmptyClipIsClearedButRelayedAsSent) {
    me().clip_ammo = 0;
    keys(kKeyFire);
    EXPECT_EQ(me().primary_fire, 0);
    EXPECT_EQ(u32_at(sends_of(kMsgInputState).at(0).bytes, 4), kKeyFire);
    me().tool = 0;  // the spade swings without ammunition
    keys(kKeyFire);
    EXPECT_EQ(me().primary_fire, 1);
}

TEST_F(MoveHandlerFixture, CrouchKeyShiftsTheBody) {
    const float z = me().pos.z;
    keys(kKeyCrouch);
    EXPECT_EQ(me().crouch, 1);
    // z grows downwards, so adding 0.9 lowers the body. Releasing the key must take off the same
    // amount, or repeated crouching would make the player drift.
    EXPECT_FLOAT_EQ(me().pos.z, z + 0.9f);
    keys(0);
    EXPECT_EQ(me().crouch, 0);
    EXPECT_FLOAT_EQ(me().pos.z, z);
}

TEST_F(MoveHandlerFixture, DeadPlayersKeysAreNeitherTakenNorRelayed) {
    me().alive = 0;
    keys(kKeyForward | kKeyFire);
    EXPECT_EQ(me().move_forward, 0);
    EXPECT_TRUE(rec->sends().empty());
}

// Whatever bytes a client sends to these handlers, the frames that follow
// run without a fault (the sanitizer build checks the arithmetic too).
TEST_F(MoveHandlerFixture, ArbitraryBytesFromClientsNeverFault) {
    const uint8_t handlers[] = {kMsgPlayerPosition, kMsgPlayerOrientation, kMsgInputState, kMsgHitReport,
                                kMsgGrenadeThrow,   kMsgToolChange,        kMsgReload};
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced. The
    // shift drops the low bits, which repeat quickly in such a generator.
    uint32_t r = 99;
    auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return r >> 8;
    };
    uint8_t bytes[40];
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 39, so empty, cut short and overlong messages all occur.
        const size_t length = next() % sizeof bytes;
        for (size_t i = 0; i < length; ++i) {
            // Mostly floats with wild exponents, sometimes plain bytes.
            bytes[i] = static_cast<uint8_t>(next() % 3 == 0 ? 0x7F + (next() % 2) * 0x80 : next());
        }
        const int sender = static_cast<int>(next() % 2);
        // A random first byte would seldom name one of these handlers; an empty message has no
        // byte to set.
        if (length > 0) bytes[0] = handlers[next() % 7];
        handle_message(*s, sender, bytes, length);
        // Frames run between messages so that the simulation works on the odd state before later
        // messages replace it.
        if (round % 5 == 0) frame();
        s->game.players[sender].grenades = 3;
        for (int id = 0; id < 2; ++id) {
            Player& p = s->game.players[id];
            // Dead players' messages are largely ignored, so without revival the rounds would soon
            // stop reaching the code under test.
            if (p.alive == 0 && next() % 10 == 0) {
                p.alive = 1;
                p.health = 100;
            }
        }
    }
    for (int f = 0; f < 300; ++f) frame();
    for (int id = 0; id < 2; ++id) {
        const Player& p = s->game.players[id];
        EXPECT_TRUE(std::isfinite(p.pos.x) && std::isfinite(p.pos.y) && std::isfinite(p.pos.z)) << id;
    }
}

// A client that keeps reporting its resting height, as one standing on the
// floor does: the server's own step must not lift (and then drop) it.
TEST_F(MoveHandlerFixture, ReportsOfTheRestingHeightNeitherLiftNorHurt) {
    struct Case {
        const char* name;
        float above;  // reported pos.z this far above the floor's top face
        bool crouched;
    } cases[] = {
        {"standing, exactly", 2.25f, false},
        {"standing, 0.01 higher", 2.26f, false},
        {"crouched, exactly", 1.35f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = me();
        stand(p, 100.5f, 200.5f);
        p.health = 100;
        keys(c.crouched ? 1u << 6 : 0u);
        const Vec3 at{100.5f, 200.5f, static_cast<float>(kFloor) - c.above};
        // The smallest z is the highest point, hence std::min below.
        float highest = at.z;
        for (int i = 0; i < 120; ++i) {
            report(at);
            ASSERT_EQ(p.pos.z, at.z) << i;  // taken
            frame();
            highest = std::min(highest, p.pos.z);
        }
        // Without reports nothing resets the position, so a lift by the server's own step would
        // show here.
        for (int i = 0; i < 120; ++i) {  // and then left alone
            frame();
            highest = std::min(highest, p.pos.z);
        }
        // The value starts at at.z and can only shrink, so equality means the body was never
        // lifted, not even for one frame.
        EXPECT_EQ(highest, at.z);
        EXPECT_EQ(p.alive, 1);
        EXPECT_EQ(p.health, 100);
        keys(0);
    }
}
