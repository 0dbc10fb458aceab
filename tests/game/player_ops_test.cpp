/*
 * Checks what a player holds after joining, refilling and spawning, and where and how soon a
 * player comes back. The join and spawn tests soil the fields first, so one that the function
 * forgets to set shows up as a leftover value. Joining resets score and admin rights too; spawning
 * resets the body and the loadout but keeps team, weapon and score.
 */
#include <gtest/gtest.h>

#include "game/player_ops.h"
#include "game/weapons.h"
#include "net/net_test_support.h"

using namespace nettest;

TEST(PlayerOps, InitPlayerGivesAFirstLife) {
    Player p;
    // Whatever an earlier life left behind.
    p.vel = Vec3{1, 2, 3};
    p.move_forward = p.jump = p.crouch = p.primary_fire = 1;
    p.airborne = p.wading = 1;
    p.next_shot_time = p.reload_done_time = p.last_climb_time = 9.0;
    p.respawn_time = p.own_half_damage_time = p.next_restock_time = 99;
    p.is_admin = 1;
    p.flood_count = 8;
    p.health = -20;
    init_player(p, 11, 1, 1, 2, 0, 0x7F7F7F, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(p.vel.x, 0.0f);
    EXPECT_EQ(p.vel.z, 0.0f);
    EXPECT_EQ(p.weapon, 1);
    // None of the stale values in these sums was negative, so a sum of zero means that none of
    // them survived.
    EXPECT_EQ(p.move_forward + p.jump + p.crouch + p.primary_fire, 0);
    EXPECT_EQ(p.tool, 2);
    EXPECT_EQ(p.block_colour, 0x7F7F7Fu);
    EXPECT_EQ(p.team, 1);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.in_use, 1);
    EXPECT_EQ(p.airborne + p.wading, 0);
    EXPECT_EQ(p.score, 0);
    EXPECT_EQ(p.blocks, 50);
    EXPECT_EQ(p.clip_ammo, 30);
    EXPECT_EQ(p.reserve_ammo, 120);
    EXPECT_EQ(p.grenades, 3);
    EXPECT_EQ(p.health, 100);
    EXPECT_EQ(p.next_shot_time + p.reload_done_time + p.last_climb_time, 0.0);
    EXPECT_EQ(p.respawn_time + p.own_half_damage_time + p.next_restock_time, 0);
    EXPECT_EQ(p.id, 11);
    EXPECT_EQ(p.is_admin, 0);
    EXPECT_EQ(p.flood_count, 0);
    // Twenty letters go in and fifteen stay, with the terminator after them.
    EXPECT_STREQ(p.name, "ABCDEFGHIJKLMNO");
}

TEST(PlayerOps, RefillUsesTheWeaponsSizes) {
    struct Case {
        int weapon, clip, reserve;
    } cases[] = {{0, 10, 50}, {1, 30, 120}, {2, 6, 48}};
    for (const Case& c : cases) {
        Player p;
        // The weapon has to be set before the refill, which takes clip and reserve from it;
        // blocks, grenades and health are the same for the three.
        p.weapon = c.weapon;
        refill_player(p);
        EXPECT_EQ(p.clip_ammo, c.clip);
        EXPECT_EQ(p.reserve_ammo, c.reserve);
        EXPECT_EQ(p.blocks, 50);
        EXPECT_EQ(p.grenades, 3);
        EXPECT_EQ(p.health, 100);
    }
    EXPECT_EQ(weapon_table[2].close_range, 25);
    EXPECT_EQ(weapon_table[2].whole_clip_reload, 0);
}

TEST(PlayerOps, SpawnFacesTheEnemyAndResetsTheLoadout) {
    auto s = make_server();
    struct Case {
        int team;
        Vec3 strafe, forward;
    } cases[] = {{0, {0, 1, 0}, {1, 0, 0}}, {1, {0, -1, 0}, {-1, 0, 0}}};
    for (const Case& c : cases) {
        Player& p = occupy(*s, 3, c.team);
        // Spawning keeps the weapon and fills up by it, hence the clip of 6 below, while the tool
        // goes from 0 back to 2.
        p.weapon = 2;
        p.tool = 0;
        p.block_colour = 0x123456;
        p.score = 7;
        p.alive = 0;
        p.crouch = 1;
        p.reload_done_time = 4.0;
        p.vel = Vec3{1, 1, 1};
        spawn_player(*s, 3, 100.5f, 200.5f);
        EXPECT_EQ(p.strafe.y, c.strafe.y);
        EXPECT_EQ(p.forward.x, c.forward.x);
        EXPECT_EQ(p.height.z, 1.0f);
        EXPECT_EQ(p.pos.x, 100.5f);
        EXPECT_EQ(p.pos.y, 200.5f);
        // z grows downwards, so the player is placed 2.4 above the floor of the column that holds
        // 100.5, 200.5. The subtraction is done in double and then narrowed, because the
        // comparison is exact.
        const int h = floor_height(s->world, 100, 200);
        EXPECT_EQ(p.pos.z, static_cast<float>(static_cast<double>(h) - 2.4000000953674316));
        EXPECT_EQ(p.eye.z, p.pos.z);
        EXPECT_EQ(p.vel.x, 0.0f);
        EXPECT_EQ(p.tool, 2);
        EXPECT_EQ(p.block_colour, 0x7F7F7Fu);
        EXPECT_EQ(p.alive, 1);
        EXPECT_EQ(p.crouch, 0);
        EXPECT_EQ(p.reload_done_time, 0.0);
        EXPECT_EQ(p.clip_ammo, 6);
        EXPECT_EQ(p.score, 7);  // left alone
        EXPECT_EQ(p.team, c.team);
    }
}

TEST(PlayerOps, RespawnDelayByMode) {
    Game g;
    g.game_mode = 0;
    EXPECT_EQ(respawn_delay(g), 5);
    g.game_mode = 1;
    EXPECT_EQ(respawn_delay(g), 8);
}

// A team that owns no territory (only possible while territory control is
// incomplete) still gets a point in its own end instead of a division by zero.
TEST(PlayerOps, JoinPointWithoutOwnedTerritories) {
    auto s = make_server();
    // on_reset is one of the installed hooks, so the mode has to be chosen first.
    install_mode_hooks(s->game, 1);
    s->game.hooks.on_reset(*s);
    Player& p = occupy(*s, 0, 1);
    const Vec3 at = join_spawn_point(*s, p);
    EXPECT_GE(at.x, 386.0f);
    EXPECT_LT(at.x, 512.0f);
}
