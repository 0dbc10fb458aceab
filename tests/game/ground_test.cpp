// Rules that depend on the ground: spawn height, objectives settling,
// where a dropped intel lands. Played on a flat map built for the test.
#include <gtest/gtest.h>

#include <memory>

#include "game/ctf.h"
#include "game/player_ops.h"
#include "net/net_test_support.h"
#include "world/block_edits.h"
#include "world/map_file.h"

using namespace nettest;

namespace {

constexpr int kFloor = 40;  // highest solid voxel of every column

struct GroundFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;

    void SetUp() override {
        auto heights = std::make_unique<uint32_t[]>(512 * 512);
        for (int i = 0; i < 512 * 512; ++i) heights[i] = static_cast<uint32_t>(kFloor) << 24 | 0x00707070u;
        map_build_from_heights(s->world, heights.get());
        map_index_columns(s->world);
        install_mode_hooks(s->game, 0);
        ctf_reset(*s);
        rec = std::make_unique<Recorder>(*s);
    }
    Objective& obj(int i) { return s->game.objectives[i]; }
};

}  // namespace

TEST_F(GroundFixture, SpawnStandsTheBodyAboveTheFloorAndAnnouncesTheFloor) {
    Player& p = occupy(*s, 4, 0);
    spawn_player(*s, 4, 100.5f, 200.5f);
    EXPECT_FLOAT_EQ(p.pos.z, 37.6f);
    EXPECT_EQ(p.pos.z, static_cast<float>(40.0 - 2.4000000953674316));
    announce_spawn(*s, p, 100.5f, 200.5f, 40.0f);
    EXPECT_EQ(read_as<PlayerSpawnMsg>(rec->sends().at(0)).pos.z, 40.0f);
}

TEST_F(GroundFixture, ObjectivesRestOnTheFloorAfterReset) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(obj(i).position.z, static_cast<float>(kFloor)) << i;
    ctf_on_frame(*s);
    EXPECT_TRUE(rec->events.empty());  // resting: nothing moves, nothing is sent
}

TEST_F(GroundFixture, IntelFallsOneVoxelPerFrameUntilItRests) {
    const int x = static_cast<int>(obj(0).position.x);
    const int y = static_cast<int>(obj(0).position.y);
    // Dig three voxels out under the intel.
    for (int z = kFloor; z < kFloor + 3; ++z) remove_block(s->world, x, y, z);
    std::vector<float> heights;
    for (int frame = 0; frame < 5; ++frame) {
        rec->clear();
        ctf_on_frame(*s);
        for (const Event& e : rec->sends()) {
            const auto u = read_as<ObjectiveUpdateMsg>(e);
            EXPECT_EQ(u.index, 0);
            heights.push_back(u.pos.z);
        }
    }
    EXPECT_EQ(heights, (std::vector<float>{41.0f, 42.0f, 43.0f}));
    EXPECT_EQ(obj(0).position.z, 43.0f);
}

TEST_F(GroundFixture, BlockBuiltOnABaseLiftsItOneVoxelPerFrame) {
    const int x = static_cast<int>(obj(3).position.x);
    const int y = static_cast<int>(obj(3).position.y);
    build_block(s->world, x, y, kFloor - 1, 0x00ff0000u);
    build_block(s->world, x, y, kFloor - 2, 0x00ff0000u);
    ctf_on_frame(*s);
    EXPECT_EQ(obj(3).position.z, 39.0f);
    ctf_on_frame(*s);
    EXPECT_EQ(obj(3).position.z, 38.0f);
    rec->clear();
    ctf_on_frame(*s);
    EXPECT_EQ(obj(3).position.z, 38.0f);
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(GroundFixture, DroppedIntelLandsOnTheFloorUnderTheBody) {
    Player& p = occupy(*s, 2, 1);
    p.pos = Vec3{300.25f, 250.75f, 30.5f};  // in the air, above the floor
    obj(0).owner = 2;
    drop_intel(*s, p);
    EXPECT_EQ(obj(0).position.x, 300.25f);
    EXPECT_EQ(obj(0).position.y, 250.75f);
    EXPECT_EQ(obj(0).position.z, static_cast<float>(kFloor));

    // Out of the map (a body may be pushed over an edge): still a floor.
    p.pos = Vec3{-3.0f, 600.0f, -5.0f};
    obj(0).owner = 2;
    drop_intel(*s, p);
    EXPECT_EQ(obj(0).position.z, static_cast<float>(kFloor));
}
