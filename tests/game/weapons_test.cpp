// Firing, reloads, fall damage, damage_player and the WorldUpdate cadence,
// through update_players on a flat map.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "game/damage.h"
#include "game/game_fixture.h"
#include "game/weapons.h"
#include "net/handlers.h"

using namespace gametest;
using namespace nettest;

namespace {

struct WeaponsFixture : GameFixture {
    // Frame numbers (from 0) in which a round was spent while fire is held.
    std::vector<int> shot_frames(int weapon, int frames) {
        Player& p = player(0, 0, 100.5f, 200.5f, weapon);
        p.primary_fire = 1;
        // Far more than the run can spend, so the interval and not an empty clip decides when a
        // round goes.
        p.clip_ammo = 1000;
        std::vector<int> out;
        for (int f = 0; f < frames; ++f) {
            const int before = p.clip_ammo;
            frame();
            if (p.clip_ammo != before) out.push_back(f);
        }
        return out;
    }
};

}  // namespace

TEST_F(WeaponsFixture, FireIntervalPerWeaponAtSixtyFrames) {
    struct Case {
        int weapon;
        float interval;
    } cases[] = {{0, 0.5f}, {1, 0.1f}, {2, 1.0f}};
    for (const Case& c : cases) {
        s->clock.server_clock = 100.0;
        const std::vector<int> shots = shot_frames(c.weapon, 240);
        ASSERT_FALSE(shots.empty());
        EXPECT_EQ(shots[0], 0) << c.weapon;  // the first round goes at once
        for (size_t i = 1; i < shots.size(); ++i) {
            // Shots fall on frames, so a gap is the interval rounded up to a frame: at least the
            // interval, at most one frame more. The small tolerance is for rounding in the clock.
            const double gap = (shots[i] - shots[i - 1]) / 60.0;
            EXPECT_GT(gap, c.interval - 1e-6) << c.weapon;
            EXPECT_LT(gap, c.interval + 1.0 / 60.0 + 1e-6) << c.weapon;  // the first frame after the interval
        }
        // The longest gap allowed gives the fewest shots in 4 seconds: for weapon 0, 4 / (0.5 +
        // 0.0167) = 7.7, so at least 7.
        const size_t expected = static_cast<size_t>(4.0 / (c.interval + 1.0 / 60.0));
        EXPECT_GE(shots.size(), expected) << c.weapon;
    }
}

TEST_F(WeaponsFixture, FiringStopsAtAnEmptyClipAndThenAReloadCompletes) {
    Player& p = player(0, 0, 100.5f, 200.5f, 0);
    p.primary_fire = 1;
    // Ten rounds at half a second take about 5 seconds; the rest of the 8 shows that an empty clip
    // neither fires nor reloads by itself.
    for (int f = 0; f < 60 * 8; ++f) frame();
    EXPECT_EQ(p.clip_ammo, 0);
    EXPECT_EQ(p.reserve_ammo, 50);
    // A time other than 0 means that a reload is running and says when it is done, so setting it
    // is enough to start one.
    p.reload_done_time = s->clock.server_clock + 2.5;
    rec->clear();
    // The loop stops on the frame of the reload message: fire is held, and later frames would
    // spend from the new clip.
    for (int f = 0; f < 60 * 3 && sends_of(kMsgReload).empty(); ++f) frame();
    EXPECT_EQ(p.clip_ammo, 10);
    EXPECT_EQ(p.reserve_ammo, 40);
    EXPECT_EQ(p.reload_done_time, 0.0);
    const auto reloads = sends_of(kMsgReload);
    ASSERT_EQ(reloads.size(), 1u);  // rifle: to the player only
    EXPECT_EQ(reloads[0].receiver, 0);
    const ReloadMsg m = read_as<ReloadMsg>(reloads[0]);
    EXPECT_EQ(m.player_id, 0);
    EXPECT_EQ(m.clip_ammo, 10);
    EXPECT_EQ(m.reserve_ammo, 40);
    frame();  // fire is still held
    EXPECT_EQ(p.clip_ammo, 9);
}

TEST(ReloadStep, WholeClipAndShellByShell) {
    // Weapons 0 and 1 move what the clip lacks, as far as the reserve goes: 3 rounds with 4 in
    // reserve become 7 and 0. Weapon 2 moves one shell and sets the next step half a second after
    // the 10.0 passed in. With a full clip or an empty reserve there is no next step, and the time
    // goes back to 0.
    struct Case {
        int weapon, clip, reserve;
        int clip_after, reserve_after;
        bool next_step_due;
    } cases[] = {
        {0, 3, 50, 10, 43, false}, {0, 3, 4, 7, 0, false},  {1, 0, 120, 30, 90, false},
        {2, 2, 48, 3, 47, true},   {2, 5, 48, 6, 47, false}, {2, 6, 48, 6, 48, false},
        {2, 2, 0, 2, 0, false},    {2, 2, 1, 3, 0, false},
        {7, 3, 50, 10, 43, false},  // a weapon number outside the table reads as the rifle
    };
    for (const Case& c : cases) {
        Player p;
        p.weapon = c.weapon;
        p.clip_ammo = c.clip;
        p.reserve_ammo = c.reserve;
        p.reload_done_time = 5.0;
        reload_step(p, 10.0);
        EXPECT_EQ(p.clip_ammo, c.clip_after) << c.weapon << " " << c.clip << " " << c.reserve;
        EXPECT_EQ(p.reserve_ammo, c.reserve_after) << c.weapon << " " << c.clip << " " << c.reserve;
        EXPECT_EQ(p.reload_done_time, c.next_step_due ? 10.5 : 0.0) << c.weapon << " " << c.clip;
    }
}

TEST_F(WeaponsFixture, ShotgunReloadsShellByShellAndAShotEndsIt) {
    Player& p = player(0, 0, 100.5f, 200.5f, 2);
    player(1, 1, 110.5f, 200.5f);  // near enough to hear each shell
    player(2, 1, 300.5f, 200.5f);  // too far
    p.clip_ammo = 2;
    p.reload_done_time = s->clock.server_clock + 0.5;
    // Four shells half a second apart take 2 seconds; the third second shows that the reload ends
    // at a full clip.
    for (int f = 0; f < 60 * 3; ++f) frame();
    EXPECT_EQ(p.clip_ammo, 6);
    EXPECT_EQ(p.reserve_ammo, 44);
    EXPECT_EQ(p.reload_done_time, 0.0);
    const auto reloads = sends_of(kMsgReload);
    ASSERT_EQ(reloads.size(), 8u);  // four steps, each to the neighbour and to the player
    // For each shell the neighbour's message comes before the player's own: 0 and 1 belong to the
    // shell that makes 3, 6 and 7 to the one that makes 6.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reloads[2 * i].receiver, 1);
        EXPECT_EQ(reloads[2 * i + 1].receiver, 0);
        EXPECT_EQ(read_as<ReloadMsg>(reloads[2 * i + 1]).clip_ammo, 3 + i);
    }

    p.clip_ammo = 2;
    p.reload_done_time = s->clock.server_clock + 0.5;
    // 35 frames are 0.58 seconds: past the first shell at 0.5 and before the second at about 1.0.
    // The shot thus falls between two shells and cancels the rest.
    for (int f = 0; f < 35; ++f) frame();
    EXPECT_EQ(p.clip_ammo, 3);
    p.primary_fire = 1;
    frame();
    EXPECT_EQ(p.clip_ammo, 2);
    EXPECT_EQ(p.reload_done_time, 0.0);
}

TEST_F(WeaponsFixture, FallDamageHurtsAndAFatalFallCreditsNobody) {
    Player& p = player(0, 0, 100.5f, 200.5f);
    player(1, 1, 120.5f, 200.5f);
    struct Case {
        int health;
        bool dies;
    } cases[] = {{100, false}, {30, true}};
    for (const Case& c : cases) {
        rec->clear();
        p.alive = 1;
        p.health = c.health;
        // Standing height is 2.25 above the floor. The extra 0.01 leaves him just in the air, so
        // that this one frame makes him land; it is set again per case because the landing moves
        // him.
        p.pos.z = static_cast<float>(kFloor) - 2.25f - 0.01f;
        p.airborne = 1;
        // Solved backwards from the landing speed: gravity adds kFrame and drag divides by 1 +
        // kFrame, so this start speed becomes 0.68. That costs 40 health: 100 leaves 60, and 30 is
        // not enough.
        p.vel = Vec3{0.0f, 0.0f, 0.68f * (kFrame + 1.0f) - kFrame};
        frame();
        if (!c.dies) {
            EXPECT_EQ(p.health, 60);
            const auto h = sends_of(kMsgHealthUpdate);
            ASSERT_EQ(h.size(), 1u);
            const HealthUpdateMsg m = read_as<HealthUpdateMsg>(h[0]);
            EXPECT_EQ(m.health, 60);
            EXPECT_EQ(m.has_source, 0);
        } else {
            EXPECT_EQ(p.alive, 0);
            EXPECT_EQ(p.respawn_time, calendar.now + 5);
            const auto k = sends_of(kMsgKillNotice);
            ASSERT_EQ(k.size(), 1u);
            const KillNoticeMsg m = read_as<KillNoticeMsg>(k[0]);
            EXPECT_EQ(m.victim, 0);
            EXPECT_EQ(m.killer, 0);
            EXPECT_EQ(m.kind, kKillFall);
            EXPECT_EQ(m.respawn_delay, 5);
            EXPECT_EQ(s->game.players[1].score, 0);
            EXPECT_EQ(s->game.players[1].kills, 0);
            EXPECT_EQ(p.kills, 0);
            EXPECT_EQ(p.deaths, 1);
        }
    }
}

TEST_F(WeaponsFixture, DamagePlayerReportsHealthOrDeathAndCreditsEnemiesOnly) {
    Player& victim = player(3, 1, 100.5f, 200.5f);
    Player& enemy = player(4, 0, 110.5f, 200.5f);
    Player& mate = player(5, 1, 105.5f, 200.5f);
    const Vec3 from{110.5f, 201.5f, 30.0f};

    damage_player(*s, 3, 75, 4, &from, kKillHead);
    EXPECT_EQ(victim.health, 25);
    auto h = sends_of(kMsgHealthUpdate);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].receiver, 3);
    HealthUpdateMsg hm = read_as<HealthUpdateMsg>(h[0]);
    EXPECT_EQ(hm.health, 25);
    EXPECT_EQ(hm.has_source, 1);
    EXPECT_EQ(hm.source_x, 110.5f);
    EXPECT_EQ(hm.source_y, 201.5f);

    // A kill is what scores (an enemy's hit or grenade); every death counts.
    struct Case {
        int attacker, kind;
        int enemy_score, mate_score, victim_score;
        int killer_sent;
    } cases[] = {
        {4, kKillBody, 1, 0, 0, 4},       {5, kKillBody, 0, 0, 0, 5},        // teammate: nobody
        {3, kKillGrenade, 0, 0, 0, 3},    {4, kKillTeamChange, 0, 0, 0, 0},  // own grenade; team change
        {4, kKillMelee, 1, 0, 0, 4},      {4, kKillWeaponChange, 0, 0, 0, 0},
        {4, kKillGrenade, 1, 0, 0, 4},    {4, kKillFall, 0, 0, 0, 0},        // enemy's grenade; a fall
    };
    // Deaths and the server's totals run on through the table, while scores and kills are set back
    // per row: the eight rows end at 8 deaths and 3 kills.
    int deaths = 0;
    uint64_t kills_total = 0;
    for (const Case& c : cases) {
        enemy.score = mate.score = victim.score = 0;
        enemy.kills = mate.kills = victim.kills = 0;
        // Brought back by hand: damage to a dead player does nothing, so without this the rows
        // after the first would have no kill to check.
        victim.alive = 1;
        victim.health = 100;
        rec->clear();
        damage_player(*s, 3, 100, c.attacker, &from, c.kind);
        EXPECT_EQ(victim.alive, 0);
        EXPECT_EQ(victim.health, 0);
        EXPECT_EQ(enemy.score, c.enemy_score) << c.kind;
        EXPECT_EQ(mate.score, c.mate_score) << c.kind;
        EXPECT_EQ(victim.score, c.victim_score) << c.kind;
        EXPECT_EQ(enemy.kills, c.enemy_score) << c.kind;
        EXPECT_EQ(mate.kills, c.mate_score) << c.kind;
        EXPECT_EQ(victim.kills, c.victim_score) << c.kind;
        EXPECT_EQ(victim.deaths, ++deaths) << c.kind;
        EXPECT_EQ(enemy.deaths + mate.deaths, 0) << c.kind;
        kills_total += static_cast<uint64_t>(c.enemy_score);
        EXPECT_EQ(s->stats.kills, kills_total) << c.kind;
        EXPECT_EQ(s->stats.deaths, static_cast<uint64_t>(deaths)) << c.kind;
        const auto k = sends_of(kMsgKillNotice);
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(k[0].receiver, kAllConnected);
        const KillNoticeMsg km = read_as<KillNoticeMsg>(k[0]);
        // The notice names the attacker for hits and grenades, even if he is a teammate or the
        // victim himself, and 0 for a team change, a weapon change or a fall. 0 is also a player's
        // id, so the kind has to be read first.
        EXPECT_EQ(km.killer, c.killer_sent) << c.kind;
        EXPECT_EQ(km.kind, c.kind);
    }
    rec->clear();
    damage_player(*s, 3, 50, 4, &from, kKillBody);  // already dead
    EXPECT_TRUE(rec->sends().empty());
    EXPECT_EQ(victim.health, 0);
    EXPECT_EQ(victim.deaths, deaths);
    // The last row had set enemy.kills to 0, so 0 here means that this hit earned nothing.
    EXPECT_EQ(enemy.kills, 0);

    // A new join starts the slot's counts afresh.
    init_player(victim, 3, 0, 0, 2, 0, kDefaultBlockColour, "new");
    EXPECT_EQ(victim.kills, 0);
    EXPECT_EQ(victim.deaths, 0);
}

TEST_F(WeaponsFixture, ACarrierWhoDiesDropsTheIntel) {
    Player& carrier = player(6, 0, 200.5f, 210.5f);
    // owner holds the id of the player who carries the intel, and -1 when nobody does. The death
    // has to clear it, or a dead player would still count as the carrier.
    s->game.objectives[1].owner = 6;
    damage_player(*s, 6, 100, 0, nullptr, kKillFall);
    EXPECT_EQ(carrier.alive, 0);
    EXPECT_EQ(s->game.objectives[1].owner, -1);
    EXPECT_EQ(s->game.objectives[1].position.x, 200.5f);
    EXPECT_EQ(s->game.objectives[1].position.z, static_cast<float>(kFloor));
    EXPECT_EQ(sends_of(kMsgIntelDrop).size(), 1u);
}

TEST_F(WeaponsFixture, WorldUpdateCadenceAndContents) {
    Player& a = player(0, 0, 100.5f, 200.5f);
    Player& dead = player(1, 1, 110.5f, 200.5f);
    dead.alive = 0;
    dead.respawn_time = calendar.now + 100;
    occupy(*s, 2, -1);  // still loading the map
    // The first update is 0.1 seconds off, which is 6 frames; when the due time falls just past a
    // frame, the update waits for the seventh. A second therefore holds 8 to 10 of them.
    s->game.next_world_update_time = s->clock.server_clock + 0.1;
    std::vector<int> update_frames;
    for (int f = 0; f < 60; ++f) {
        rec->clear();
        frame();
        const auto w = sends_of(kMsgWorldUpdate);
        ASSERT_TRUE(w.empty() || w.size() == 2u);  // both joined players, the dead one too
        if (!w.empty()) update_frames.push_back(f);
    }
    ASSERT_GE(update_frames.size(), 8u);
    ASSERT_LE(update_frames.size(), 10u);
    for (size_t i = 1; i < update_frames.size(); ++i) {
        EXPECT_GE(update_frames[i] - update_frames[i - 1], 6);
        EXPECT_LE(update_frames[i] - update_frames[i - 1], 7);
    }
    rec->clear();
    // A due time in the past forces an update in the next frame.
    s->game.next_world_update_time = 0.0;
    frame();
    const auto w = sends_of(kMsgWorldUpdate);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0].bytes.size(), WorldUpdateMsg::kSize);
    EXPECT_EQ(w[0].flags, kDeliveryUnsequenced);
    const WorldUpdateMsg m = read_as<WorldUpdateMsg>(w[0]);
    EXPECT_EQ(m.pos[0].x, a.pos.x);
    EXPECT_EQ(m.pos[0].z, a.pos.z);
    EXPECT_EQ(m.look[0].x, a.forward.x);
    // Slots from 1 up are dead, still loading or empty. The message has a fixed size, so they keep
    // their places in it and are filled with zeros.
    for (int i = 1; i < kMaxPlayers; ++i) {
        EXPECT_EQ(m.pos[i].x, 0.0f) << i;
        EXPECT_EQ(m.look[i].x, 0.0f) << i;
    }
}

namespace {

struct DigFixture : WeaponsFixture {
    int relayed_digs = 0;

    // A dig with the weapon at a voxel below the floor near the player.
    void dig(int player, int k) {
        // k is spread over 20 x 20 x 20 voxels, x first, then y, then depth: 425 gives x 95, y 191
        // and z kFloor + 2. After 8000 it starts again at the first voxel.
        BlockActionMsg m;
        m.kind = 1;
        m.x = 90 + k % 20;
        m.y = 190 + (k / 20) % 20;
        m.z = kFloor + 1 + (k / 400) % 20;
        const Wire<BlockActionMsg> w = wire(m);
        // An accepted dig is known by the relayed message it adds, so the messages are counted
        // before and after the call.
        const size_t before = sends_of(kMsgBlockAction).size();
        on_block_action(*s, player, w.bytes, w.length);
        relayed_digs += static_cast<int>(sends_of(kMsgBlockAction).size() - before);
    }
    // One frame as the main loop runs it: messages first, then the players.
    void frame_with(const std::function<void()>& messages) {
        // The order matters: a dig that comes in with a frame is judged before update_players
        // counts that frame's shot, so digs can be slightly ahead of the server's count.
        advance();
        messages();
        update_players(*s, calendar.now);
        world_maintain(s->world);
    }
};

}  // namespace

// A client fires on its own clock, a clip's worth with fire held, and digs a
// block with every pellet; each dig reaches the server 30 to 50 ms after its
// shot. The server counts its shots on its own frames, a little later than
// the client: every dig goes through all the same.
TEST_F(DigFixture, EveryPelletOfAnHonestClientDigs) {
    for (int weapon = 0; weapon < kWeaponCount; ++weapon) {
        SCOPED_TRACE(weapon);
        relayed_digs = 0;
        const WeaponSpec& w = weapon_table[weapon];
        Player& p = player(0, 0, 100.5f, 200.5f, weapon);
        const double start = s->clock.server_clock;
        const double latency = 0.03;
        int next = 0;  // the next dig to arrive
        // For the shotgun 6 shells x 8 pellets = 48 digs, of which 0 to 7 belong to the first
        // shell.
        const int digs = w.clip_size * w.pellets;
        for (int f = 0; f < 60 * 12 && next < digs; ++f) {
            frame_with([&] {
                const double now = s->clock.server_clock;
                // The fire key reaches the server 30 ms late and stays down for one clip: 10 x 0.5
                // = 5 seconds for the rifle.
                p.primary_fire = now >= start + latency && now < start + latency + w.clip_size * w.fire_interval;
                while (next < digs) {
                    const int shot = next / w.pellets;
                    // On top of the latency comes a delay that depends on the shot: shots 0 to 4
                    // get 0, 10, 20, 5 and 15 ms, then the pattern repeats. The pellets of one
                    // shot arrive together. The shortest interval is 100 ms, so digs arrive in
                    // order and the loop can stop at the first that is not due.
                    const double arrives = start + shot * static_cast<double>(w.fire_interval) + latency +
                                           0.02 * ((shot * 7) % 5) / 4.0;
                    if (arrives > now) break;
                    dig(0, next++);
                }
            });
        }
        EXPECT_EQ(next, digs);
        EXPECT_EQ(relayed_digs, digs);
    }
}

// The worst a client can do: fire held, forty digs a frame for ten seconds.
// Only what the counted shots pay for goes through, a clip's worth (the
// shotgun: eight a shell), no faster than the weapon fires.
TEST_F(DigFixture, DigsNeverOutrunTheShotsTheServerCounts) {
    for (int weapon = 0; weapon < kWeaponCount; ++weapon) {
        SCOPED_TRACE(weapon);
        relayed_digs = 0;
        const WeaponSpec& w = weapon_table[weapon];
        Player& p = player(0, 0, 100.5f, 200.5f, weapon);
        p.primary_fire = 1;
        const double start = s->clock.server_clock;
        double last_accepted = start;
        int k = 0;
        for (int f = 0; f < 600; ++f) {
            frame_with([&] {
                const int before = relayed_digs;
                for (int i = 0; i < 40; ++i) dig(0, k++);
                // Taken inside the messages, so it is the clock reading at which the dig was
                // judged.
                if (relayed_digs != before) last_accepted = s->clock.server_clock;
            });
            // Every dig accepted is paid: never more than the shots spent.
            ASSERT_LE(relayed_digs, (w.clip_size - p.clip_ammo) * w.pellets) << f;
        }
        // Equal, not just within the limit: digs that are paid for must not be refused either.
        EXPECT_EQ(relayed_digs, w.clip_size * w.pellets);
        // A clip spans clip_size - 1 intervals from its first shot to its last, 9 x 0.5 = 4.5
        // seconds for the rifle. The bound is lower by kShotLead, since a dig may come that much
        // ahead of the counted shot.
        EXPECT_GE(last_accepted - start, (w.clip_size - 1) * static_cast<double>(w.fire_interval) - kShotLead);
        // Without the fire key nothing is paid for.
        p.clip_ammo = w.clip_size;
        // The clip is full again, so the released fire key is what makes the server refuse these
        // forty.
        p.primary_fire = 0;
        const int before = relayed_digs;
        frame_with([&] {
            for (int i = 0; i < 40; ++i) dig(0, k++);
        });
        EXPECT_EQ(relayed_digs, before);
    }
}
