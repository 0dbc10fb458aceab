// HitReport, ToolChange and Reload handlers against players on a flat map.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/damage.h"
#include "game/game_fixture.h"
#include "net/game_host.h"

using namespace gametest;
using namespace nettest;

namespace {

// Reports go in as raw bytes through handle_message, so the handler's reading of the message is
// tested together with its rules.
struct CombatFixture : GameFixture {
    void hit(int shooter, int target, int kind) {
        const uint8_t b[3] = {kMsgHitReport, static_cast<uint8_t>(target), static_cast<uint8_t>(kind)};
        handle_message(*s, shooter, b, sizeof b);
    }
    // Shooter 0 (team 0) at x = 100.5 aiming along +x with fire held, target 1
    // (team 1) `dx` further on x, both eyes at the same height.
    Player& shooter() { return s->game.players[0]; }
    Player& target() { return s->game.players[1]; }
    void arrange(float dx, int weapon = 0, int target_team = 1) {
        Player& a = player(0, 0, 100.5f, 200.5f, weapon);
        // Reports from a shooter whose fire key is up are ignored, so without this the hits meant
        // to count would do nothing.
        a.primary_fire = 1;
        Player& t = player(1, target_team, 100.5f + dx, 200.5f);
        (void)t;
        // Comes last, so that nothing recorded during the set-up can spoil a later check for an
        // empty send list.
        rec->clear();
    }
};

}  // namespace

// Each row starts from a fresh arrangement in which a hit would count, and its distance, kind or
// tweak then changes one condition. A torso hit takes 49 of 100 and leaves 51; arms and legs take
// 33 and leave 67.
TEST_F(CombatFixture, AcceptedAndIgnoredReports) {
    struct Case {
        std::string name;
        float dx;
        int kind;
        int health_after;  // 100: ignored
        void (*tweak)(CombatFixture&);
    } cases[] = {
        {"torso", 20.0f, 0, 51, nullptr},
        {"arms", 20.0f, 2, 67, nullptr},
        {"legs", 20.0f, 3, 67, nullptr},
        {"head kills", 20.0f, 1, 0, nullptr},
        {"range 128.0", 128.0f, 0, 51, nullptr},
        {"range 128.5", 128.5f, 0, 100, nullptr},
        {"behind the shooter", -20.0f, 0, 100, nullptr},
        {"kind 5", 20.0f, 5, 100, nullptr},
        {"fire key up", 20.0f, 1, 100, [](CombatFixture& f) { f.shooter().primary_fire = 0; }},
        {"shooter dead", 20.0f, 0, 100, [](CombatFixture& f) { f.shooter().alive = 0; }},
        {"shooter without team", 20.0f, 0, 100, [](CombatFixture& f) { f.shooter().team = -1; }},
        {"target dead", 20.0f, 0, 100, [](CombatFixture& f) { f.target().alive = 0; }},
        {"target slot free", 20.0f, 0, 100, [](CombatFixture& f) { f.target().in_use = 0; }},
        {"target without team", 20.0f, 0, 100, [](CombatFixture& f) { f.target().team = -1; }},
        {"aim away", 20.0f, 0, 100, [](CombatFixture& f) { set_orientation(f.shooter(), 0.0f, 1.0f, 0.0f); }},
        {"far below: height is not limited", 20.0f, 0, 51,
         [](CombatFixture& f) {
             // z grows downwards, so adding 30 puts the target below the shooter. Position and eye
             // move together.
             f.target().pos.z += 30.0f;
             f.target().eye.z += 30.0f;
             // The aim has to follow the target down, since a shooter who aims elsewhere is
             // ignored.
             set_orientation(f.shooter(), 20.0f, 0.0f, 30.9f);
         }},
    };
    for (const Case& c : cases) {
        arrange(c.dx);
        if (c.tweak != nullptr) c.tweak(*this);
        // Read before the hit: the head shot leaves the target dead, and a later reading would
        // skip its check for health 0. For the row whose target is already dead, just the silence
        // is checked.
        const int alive_before = target().alive;
        hit(0, 1, c.kind);
        if (alive_before != 0) {
            EXPECT_EQ(target().health, c.health_after) << c.name;
        }
        // An ignored report is also silent: neither the target nor anybody else is sent a message.
        if (c.health_after == 100) {
            EXPECT_TRUE(rec->sends().empty()) << c.name;
        }
    }
}

TEST_F(CombatFixture, TargetIdOutOfRangeIsIgnored) {
    arrange(20.0f);
    // 32 is the first id past the player slots, and 255 is the largest the byte can carry.
    for (int id : {32, 200, 255}) hit(0, id, 0);
    EXPECT_TRUE(rec->sends().empty());
}

TEST_F(CombatFixture, FriendlyFireOnlyInsideTheOwnHalfWindow) {
    struct Case {
        int64_t since;  // seconds since the target dug on his own half
        bool counts;
    } cases[] = {{0, true}, {1, true}, {2, false}, {1000, false}};
    for (const Case& c : cases) {
        arrange(20.0f, 0, 0);
        // The window is counted in whole calendar seconds. One second after the dig the hit still
        // takes 49, at two seconds it takes nothing.
        target().own_half_damage_time = calendar.now - c.since;
        hit(0, 1, 0);
        EXPECT_EQ(target().health, c.counts ? 51 : 100) << c.since;
        EXPECT_EQ(shooter().score, 0);
    }
}

TEST_F(CombatFixture, ShotgunTriplesBelowItsCloseRange) {
    struct Case {
        float dx;
        int health_after;
    } cases[] = {{24.9f, 100 - 63}, {25.0f, 100 - 21}, {10.0f, 100 - 63}};
    for (const Case& c : cases) {
        arrange(c.dx, 2);
        hit(0, 1, 0);
        EXPECT_EQ(target().health, c.health_after) << c.dx;
    }
}

TEST_F(CombatFixture, MeleeOnlyWithTheSpade) {
    arrange(1.5f);
    hit(0, 1, 4);  // weapon drawn
    EXPECT_EQ(target().health, 100);
    // With tool 0 in hand the same report that was just ignored kills a target at full health with
    // one blow.
    shooter().tool = 0;
    hit(0, 1, 4);
    EXPECT_EQ(target().alive, 0);
    const auto k = sends_of(kMsgKillNotice);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(read_as<KillNoticeMsg>(k[0]).kind, kKillMelee);
    EXPECT_EQ(read_as<KillNoticeMsg>(k[0]).killer, 0);
    EXPECT_EQ(shooter().score, 1);
    // Whatever the weapon; but never with both eyes in one point.
    arrange(1.5f, 1);
    shooter().tool = 0;
    // Coinciding eyes leave no direction from shooter to target, and the blow must then do
    // nothing.
    target().eye = shooter().eye;
    hit(0, 1, 4);
    EXPECT_EQ(target().health, 100);
}

// The head damage of weapon 1 is 75, so a full target survives with 25.
TEST_F(CombatFixture, SubmachineGunHeadHitLeavesTwentyFiveAndTellsTheTarget) {
    arrange(20.0f, 1);
    hit(0, 1, 1);
    EXPECT_EQ(target().health, 25);
    const auto h = sends_of(kMsgHealthUpdate);
    ASSERT_EQ(h.size(), 1u);
    // The single update goes to the player who was hit; the shooter gets none.
    EXPECT_EQ(h[0].receiver, 1);
    const HealthUpdateMsg m = read_as<HealthUpdateMsg>(h[0]);
    EXPECT_EQ(m.health, 25);
    EXPECT_EQ(m.has_source, 1);
    EXPECT_EQ(m.source_x, shooter().pos.x);
}

TEST_F(CombatFixture, ToolChangeStoresAnyByteCancelsTheReloadAndRelays) {
    arrange(20.0f);
    shooter().reload_done_time = s->clock.server_clock + 1.0;
    // The 9 is the player id the client claims. The relay must carry 0, the slot the message came
    // from, so nobody can change another player's tool.
    const uint8_t b[3] = {kMsgToolChange, 9, 7};
    handle_message(*s, 0, b, sizeof b);
    EXPECT_EQ(shooter().tool, 7);
    EXPECT_EQ(shooter().reload_done_time, 0.0);
    auto relays = sends_of(kMsgToolChange);
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_EQ(relays[0].receiver, 1);
    EXPECT_EQ(relays[0].bytes, (std::vector<uint8_t>{kMsgToolChange, 0, 7}));
    // Tool 7 breaks nothing: no round is spent, a body hit still takes the
    // weapon's damage (only the spade blow asks for the tool), a blow does not.
    frame();
    EXPECT_EQ(shooter().clip_ammo, 10);
    hit(0, 1, 4);
    EXPECT_EQ(target().health, 100);
    hit(0, 1, 0);
    EXPECT_EQ(target().health, 51);
    rec->clear();
    shooter().alive = 0;
    handle_message(*s, 0, b, sizeof b);
    EXPECT_TRUE(rec->sends().empty());
}

TEST_F(CombatFixture, ReloadRequestSetsTheTimerAndRelaysWholeClipReloadsOnly) {
    arrange(20.0f, 0);
    const uint8_t b[4] = {kMsgReload, 9, 33, 44};
    handle_message(*s, 0, b, sizeof b);  // full clip: still accepted
    EXPECT_EQ(shooter().reload_done_time, s->clock.server_clock + 2.5);
    auto relays = sends_of(kMsgReload);
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_EQ(relays[0].receiver, 1);  // nearby
    // The claimed id 9 is replaced by the sender's slot 0, while the last two bytes pass through
    // unchanged.
    EXPECT_EQ(relays[0].bytes, (std::vector<uint8_t>{kMsgReload, 0, 33, 44}));

    arrange(20.0f, 2);
    handle_message(*s, 0, b, sizeof b);
    // Weapon 2 waits 0.5 seconds where weapon 0 waits 2.5, and its request is not relayed to the
    // nearby player.
    EXPECT_EQ(shooter().reload_done_time, s->clock.server_clock + 0.5);
    EXPECT_TRUE(rec->sends().empty());
    rec->clear();
    shooter().alive = 0;
    // Cleared by hand, so a value other than zero afterwards could come only from the dead
    // player's request.
    shooter().reload_done_time = 0.0;
    handle_message(*s, 0, b, sizeof b);
    EXPECT_EQ(shooter().reload_done_time, 0.0);
}
