/*
 * Feeds block actions and colour messages to handle_message as the bytes a client would send, then
 * compares the server's state with the packets recorded. The fixture gives each test a new server
 * with level ground, a calendar that stands still and a Recorder. player() seats a player,
 * block_action() sends one action on that player's connection, and relays() picks the block
 * actions out of the recording. Tool, stock and colour are set after player(), which initialises
 * the player, and the recorder is cleared before a step that is judged on its own.
 */
#include <gtest/gtest.h>

#include "game/player_ops.h"
#include "net/game_host.h"
#include "net/net_test_support.h"
#include "world/run_list.h"
#include "support/test_map.h"

using namespace nettest;

namespace {

// Not zero, so a time stamp that was set can be told from one that was not.
constexpr int64_t kNow = 5000;
constexpr int kGround = 40;  // top of every column

struct BuildingFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    // Declared after the server it refers to, so it is destroyed first.
    std::unique_ptr<Recorder> rec;

    void SetUp() override {
        build_test_map(s->world, [](int, int) { return kGround; });
        s->clock.source.calendar = [](void*) -> int64_t { return kNow; };
        rec = std::make_unique<Recorder>(*s);
    }

    // Calling it again for the same id starts that player over, as the case loops do. The reach
    // cases are measured from the position set here, 10, 10, 30.
    Player& player(int id, int team) {
        Player& p = occupy(*s, id, team);
        init_player(p, id, team, 0, 2, 0, kDefaultBlockColour, "p");
        p.pos = Vec3{10.0f, 10.0f, 30.0f};
        p.eye = p.pos;
        return p;
    }

    void block_action(int id, uint8_t kind, int32_t x, int32_t y, int32_t z) {
        BlockActionMsg m;
        // A wrong id on purpose: the handler has to use the connection's own id, which the relay
        // checks look for.
        m.player_id = 77;  // never trusted
        m.kind = kind;
        m.pad = 9;
        m.x = x;
        m.y = y;
        m.z = z;
        const Wire<BlockActionMsg> w = wire(m);
        handle_message(*s, id, w.bytes, w.length);
    }

    std::vector<Event> relays() const {
        std::vector<Event> out;
        for (const Event& e : rec->sends())
            if (e.id() == kMsgBlockAction) out.push_back(e);
        return out;
    }
};

}  // namespace

TEST_F(BuildingFixture, ActionsAcceptedAndIgnored) {
    struct Case {
        const char* what;
        int tool;
        uint8_t kind;
        int32_t x, y, z;
        int clip;
        int blocks_before;
        bool relayed;
        int blocks_after;
    } cases[] = {
        {"z 62 is editable", 1, 1, 100, 100, 62, 10, 20, true, 20},
        {"z 63 is not", 1, 1, 100, 100, 63, 10, 20, false, 20},
        {"x 512", 1, 1, 512, 100, 50, 10, 20, false, 20},
        {"y -1", 1, 1, 100, -1, 50, 10, 20, false, 20},
        {"spade reach 3.5", 0, 1, 13, 10, 30, 10, 20, true, 21},
        {"spade reach 4.5", 0, 1, 14, 10, 30, 10, 20, false, 20},
        {"spade reach 4.5 below", 0, 1, 10, 10, 34, 10, 20, false, 20},
        {"block tool has no reach", 1, 0, 200, 200, 30, 10, 20, true, 19},
        {"weapon with an empty clip", 2, 1, 100, 100, 45, 0, 20, false, 20},
        {"weapon with rounds", 2, 1, 100, 100, 45, 1, 20, true, 20},
        {"weapon reach 127.5 on x", 2, 1, 137, 10, 45, 1, 20, true, 20},
        {"weapon reach 128.5 on x", 2, 1, 138, 10, 45, 1, 20, false, 20},
        {"weapon reach 129.5 on y", 2, 2, 10, 139, 45, 1, 20, false, 20},
        {"spade removal at a full stock", 0, 1, 10, 12, 32, 10, 50, true, 50},
        {"spade removal below the limit", 0, 1, 10, 12, 32, 10, 49, true, 50},
        {"stack removal gives nothing back", 0, 2, 10, 12, 32, 10, 49, true, 49},
        {"build without blocks", 1, 0, 200, 200, 30, 10, 0, false, 0},
        {"unknown kind", 1, 3, 200, 200, 45, 10, 20, false, 20},
    };
    // Reach is measured to the middle of the voxel along each axis: from x 10, voxel 13 is 3.5
    // away and within the spade's reach, voxel 14 is 4.5 away and not. For a weapon 137 gives
    // 127.5 and passes, 138 gives 128.5 and fails. Z grows downwards, so the spade cases at z 30
    // and 32 lie in the air above the ground at 40; such removals are still relayed and still earn
    // a block.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player& p = player(3, 0);
        p.tool = c.tool;
        p.clip_ammo = c.clip;
        p.blocks = c.blocks_before;
        p.primary_fire = 1;  // a weapon's dig needs a shot the server counts
        rec->clear();
        block_action(3, c.kind, c.x, c.y, c.z);
        const auto out = relays();
        ASSERT_EQ(out.size(), c.relayed ? 1u : 0u);
        // A spade's single removal earns one block up to a stock of 50, a build costs one, and a
        // stack removal or a removal with the block tool leaves the stock alone.
        EXPECT_EQ(p.blocks, c.blocks_after);
        if (c.relayed) {
            // The acting client gets the relay too, not just the other players.
            EXPECT_EQ(out[0].receiver, kAllConnected);
            EXPECT_EQ(out[0].flags, kDeliveryReliable);
            const auto m = read_as<BlockActionMsg>(out[0]);
            EXPECT_EQ(m.player_id, 3);
            EXPECT_EQ(m.kind, c.kind);
            // The pad byte travels on as it was sent, while the id was replaced.
            EXPECT_EQ(m.pad, 9);
            EXPECT_EQ(m.x, c.x);
            EXPECT_EQ(m.z, c.z);
        }
    }
}

TEST_F(BuildingFixture, EditsReachTheWorldBeforeTheRelay) {
    Player& p = player(1, 0);
    p.tool = 1;
    p.block_colour = 0x123456;
    // One above the ground, so the voxel is air before the build.
    block_action(1, 0, 300, 300, kGround - 1);
    EXPECT_TRUE(is_solid_in_map(s->world, 300, 300, kGround - 1));
    block_action(1, 1, 300, 300, kGround - 1);
    EXPECT_FALSE(is_solid_in_map(s->world, 300, 300, kGround - 1));
    // A stack is named by its middle voxel and takes one above and one below as well, so kGround +
    // 3 must remain.
    block_action(1, 2, 300, 301, kGround + 1);  // the stack kGround .. kGround + 2
    for (int z = kGround; z <= kGround + 2; ++z) EXPECT_FALSE(is_solid_in_map(s->world, 300, 301, z)) << z;
    EXPECT_TRUE(is_solid_in_map(s->world, 300, 301, kGround + 3));
    EXPECT_EQ(relays().size(), 3u);

    // A dead player changes nothing.
    p.alive = 0;
    rec->clear();
    block_action(1, 0, 300, 302, kGround - 1);
    EXPECT_FALSE(is_solid_in_map(s->world, 300, 302, kGround - 1));
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(BuildingFixture, OwnHalfRemovalsAreRemembered) {
    struct Case {
        int team;
        int32_t x;
        bool own;
    } cases[] = {{0, 255, true}, {1, 255, false}, {0, 256, false}, {1, 256, true}};
    // The halves meet between x 255 and 256, with team 0 owning the lower side. The four cases
    // take both teams on both sides of that border.
    for (const Case& c : cases) {
        Player& p = player(2, c.team);
        p.tool = 1;
        block_action(2, 1, c.x, 200, kGround);
        EXPECT_EQ(p.own_half_damage_time, c.own ? kNow : 0) << c.team << " " << c.x;
        // A build is no damage.
        p.own_half_damage_time = 0;
        // The stamp was cleared just before, so a build that set it would show.
        block_action(2, 0, c.x, 200, kGround);
        EXPECT_EQ(p.own_half_damage_time, 0);
    }
}

TEST_F(BuildingFixture, TwelfthCountedActionKicks) {
    Player& p = player(4, 1);
    p.tool = 1;
    // The first removal empties the voxel and the other ten hit air, yet all eleven are counted
    // and relayed. The count is of actions, not of changes to the map.
    for (int i = 0; i < 11; ++i) block_action(4, 1, 400, 400, 50);
    EXPECT_EQ(p.flood_count, 11);
    EXPECT_EQ(p.in_use, 1);
    EXPECT_EQ(relays().size(), 11u);
    rec->clear();
    // The kick comes before the edit is passed on, so this action is not relayed; the notice is
    // the first thing sent.
    block_action(4, 1, 400, 400, 50);
    EXPECT_EQ(p.in_use, 0);
    EXPECT_TRUE(relays().empty());
    const auto notice = rec->sends();
    ASSERT_FALSE(notice.empty());
    EXPECT_EQ(notice[0].id(), kMsgPlayerNotice);
}

TEST_F(BuildingFixture, WeaponActionsAreNotCounted) {
    Player& p = player(5, 0);
    p.tool = 2;
    p.clip_ammo = 3;
    // Thirty is far beyond the twelve that would kick a player with another tool.
    for (int i = 0; i < 30; ++i) block_action(5, 1, 420, 420, 50);
    EXPECT_EQ(p.flood_count, 0);
    EXPECT_EQ(p.in_use, 1);
    EXPECT_EQ(p.clip_ammo, 3);  // the firing code spends rounds, not this
    // With another tool every action counts, once it lies inside the map.
    p.tool = 1;
    // z 63 cannot be edited, so the action is refused before it is counted; the one at z 10 inside
    // the map is.
    block_action(5, 1, 420, 420, 63);
    EXPECT_EQ(p.flood_count, 0);
    block_action(5, 1, 420, 420, 10);
    EXPECT_EQ(p.flood_count, 1);
}

TEST_F(BuildingFixture, BlockColourIsStoredAndRelayedToTheOthers) {
    Player& p = player(0, 0);
    player(1, 1);
    occupy(*s, 2, -1);  // not joined: not a player yet
    // 99 is a false player id; the relay must carry 0, the sender's own. The first colour byte is
    // the lowest, so 11 22 33 becomes 0x332211.
    const uint8_t bytes[] = {kMsgBlockColour, 99, 0x11, 0x22, 0x33};
    handle_message(*s, 0, bytes, sizeof bytes);
    EXPECT_EQ(p.block_colour, 0x332211u);
    const auto sends = rec->sends();
    ASSERT_EQ(sends.size(), 1u);
    // One packet in all: the sender already has its colour, and slot 2 has not joined.
    EXPECT_EQ(sends[0].receiver, 1);
    EXPECT_EQ(sends[0].bytes, (std::vector<uint8_t>{kMsgBlockColour, 0, 0x11, 0x22, 0x33}));

    // Dead: ignored, and the next build keeps the old colour.
    p.alive = 0;
    rec->clear();
    const uint8_t other[] = {kMsgBlockColour, 0, 1, 2, 3};
    handle_message(*s, 0, other, sizeof other);
    EXPECT_EQ(p.block_colour, 0x332211u);
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(BuildingFixture, FogColourOnlyFromAnAliveAdmin) {
    Player& p = player(6, 0);
    const uint8_t bytes[] = {kMsgFogColour, 0, 10, 20, 30};
    handle_message(*s, 6, bytes, sizeof bytes);
    EXPECT_TRUE(rec->events.empty());
    // The first attempt must leave the value the configuration started with.
    EXPECT_EQ(s->config.fog[0], 127);

    p.is_admin = 1;
    // The same bytes as before, so the admin flag is what makes the difference.
    handle_message(*s, 6, bytes, sizeof bytes);
    EXPECT_EQ(s->config.fog[0], 10);
    EXPECT_EQ(s->config.fog[1], 20);
    EXPECT_EQ(s->config.fog[2], 30);
    const auto sends = rec->sends();
    ASSERT_EQ(sends.size(), 1u);
    // Unlike a block colour, the fog colour also goes back to its sender.
    EXPECT_EQ(sends[0].receiver, kAllConnected);
    EXPECT_EQ(sends[0].bytes, (std::vector<uint8_t>{kMsgFogColour, 6, 10, 20, 30}));

    p.alive = 0;
    rec->clear();
    const uint8_t later[] = {kMsgFogColour, 0, 1, 1, 1};
    handle_message(*s, 6, later, sizeof later);
    // Being an admin is not enough once the player is dead.
    EXPECT_EQ(s->config.fog[0], 10);
    EXPECT_TRUE(rec->events.empty());
}

// A store with no room left: the edit is refused, the map stays as it was,
// nothing is relayed and nobody's stock changes; the acting client alone is
// told what the server holds for the voxels it named.
TEST_F(BuildingFixture, WithoutRoomTheActingClientGetsTheServersVoxelsBack) {
    ColumnStore& st = s->world.store;
    // Every word still free is marked as used, so an edit that needs new space for its column
    // cannot get it.
    for (uint32_t i = 0; i < ColumnStore::kWords; ++i)
        if (!word_in_use(st, i)) store_mark_words(st, i, 1);
    Player& p = player(2, 0);
    player(3, 1);
    p.block_colour = 0x445566;
    // The targets at z 37, 40 and 42 have their middles 2, 1 and 3 away from 39.5, so no case
    // fails for lack of reach.
    p.pos = Vec3{12.5f, 12.5f, kGround - 0.5f};  // within the spade's reach
    uint32_t top_colour = 0;
    ASSERT_TRUE(column_colour_at(column_data(s->world, column_index(12, 12)), kGround, &top_colour));
    // The top byte is cleared because the colour message carries three bytes.
    top_colour &= 0xffffffu;

    struct Case {
        const char* what;
        int tool;
        uint8_t kind;
        int32_t z;
        // What the client gets: BlockAction kinds and BlockColour colours, in order.
        std::vector<std::pair<uint8_t, uint32_t>> back;
    } cases[] = {
        {"a build into air is taken away", 1, 0, kGround - 3, {{kMsgBlockAction, 1}}},
        {"a dig of a hidden voxel is built again", 0, 1, kGround + 2, {{kMsgBlockAction, 0}}},
        {"a stack: each solid voxel, a coloured one in its colour",
         0,
         2,
         kGround,
         {{kMsgBlockColour, top_colour}, {kMsgBlockAction, 0}, {kMsgBlockColour, 0x445566}, {kMsgBlockAction, 0}}},
    };
    // The stack case covers z 39 to 41. 39 is air and gets no message; 40 is sent as its own
    // colour and a build; then the player's colour 0x445566 is restored, and 41 is built in it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.tool = c.tool;
        p.blocks = 20;
        p.flood_count = 0;
        const std::vector<uint8_t> column_before(column_data(s->world, column_index(12, 12)),
                                                 column_data(s->world, column_index(12, 12)) + 8);
        rec->clear();
        block_action(2, c.kind, 12, 12, c.z);
        EXPECT_EQ(p.blocks, 20);
        // x 12 lies in team 0's own half, so a removal that succeeded would have left a time stamp
        // here.
        EXPECT_EQ(p.own_half_damage_time, 0);
        // The voxel is as it was before: air for the refused build, solid for both refused
        // removals.
        EXPECT_EQ(is_solid_in_map(s->world, 12, 12, c.z), c.kind != 0);
        const std::vector<uint8_t> column_after(column_data(s->world, column_index(12, 12)),
                                                column_data(s->world, column_index(12, 12)) + 8);
        EXPECT_EQ(column_before, column_after);
        const auto sent = rec->sends();
        ASSERT_EQ(sent.size(), c.back.size());
        // Follows the voxel the next block action should name. For the stack it starts one above
        // the named voxel and skips air, going from 39 to 40, then on to 41; colour messages do
        // not move it.
        int z = c.kind == 2 ? c.z - 1 : c.z;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].receiver, 2) << i;
            EXPECT_EQ(sent[i].flags, kDeliveryReliable) << i;
            ASSERT_EQ(sent[i].id(), c.back[i].first) << i;
            if (sent[i].id() == kMsgBlockColour) {
                const auto m = read_as<BlockColourMsg>(sent[i]);
                EXPECT_EQ(m.player_id, 2);
                EXPECT_EQ(m.colour, c.back[i].second) << i;
                continue;
            }
            const auto m = read_as<BlockActionMsg>(sent[i]);
            EXPECT_EQ(m.player_id, 2);
            EXPECT_EQ(m.kind, c.back[i].second) << i;
            EXPECT_EQ(m.x, 12);
            EXPECT_EQ(m.y, 12);
            while (c.kind == 2 && !is_solid_in_map(s->world, 12, 12, z)) ++z;
            EXPECT_EQ(m.z, z) << i;
            ++z;
        }
    }
    // The refused edits must not have been counted as changes to the map either.
    EXPECT_EQ(s->world.watch.edits, 0u);
}
