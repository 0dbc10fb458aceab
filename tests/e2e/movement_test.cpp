// Movement end to end: a client standing on flat ground that keeps
// reporting its resting height, as any client at rest does.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/server_process.h"
#include "world/world.h"

namespace {

constexpr int kWait = kTestDeadlineMs;
constexpr int kFloor = 12;  // top voxel of every column of the test map

class MovementE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        map_path_ = ::testing::TempDir() + "vxg_movement_e2e_" + std::to_string(getpid()) + ".vxl";
        std::vector<uint32_t> heights(512 * 512, static_cast<uint32_t>(kFloor) << 24 | 0x406080u);
        auto world = std::make_unique<World>();
        map_build_from_heights(*world, heights.data());
        ASSERT_EQ(map_save(*world, map_path_.c_str()), 1);
    }
    void TearDown() override {
        std::remove(map_path_.c_str());
        enet_deinitialize();
    }

    ServerOptions options() const {
        ServerOptions o;
        o.maps = {{map_path_, "flat.vxl"}};
        o.config = {{"map", "flat"}};
        return o;
    }

    std::string map_path_;
};

// Standing exactly 2.25 above the top face is where a client comes to rest
// (standing up from a crouch gets it there by rounding); the server must
// neither lift the body off the floor nor let it fall back hard.
TEST_F(MovementE2E, AClientReportingItsRestingHeightStaysOnTheFloorUnhurt) {
    ServerProcess server(options());
    ASSERT_TRUE(server.start()) << server.error();
    GameClient c;
    ASSERT_TRUE(c.ok()) << c.error();
    bool connected = false;
    for (int attempt = 0; attempt < 12 && !connected && server.running(); ++attempt)
        connected = c.connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), 5000);
    ASSERT_TRUE(connected);
    ASSERT_NE(c.wait_for(kMsgGameState, kWait), nullptr);
    ASSERT_TRUE(c.map().complete()) << c.map().error;
    ASSERT_TRUE(c.send_join(0, 0, "stander"));
    PlayerSpawnMsg spawn;
    while (c.wait_for(spawn, kWait) && spawn.player_id != c.own_id()) {
    }
    ASSERT_EQ(spawn.player_id, c.own_id());

    const Vec3 rest{spawn.pos.x, spawn.pos.y, static_cast<float>(kFloor) - 2.25f};
    float highest = rest.z;  // smallest z the server showed for us
    size_t updates = 0;
    auto watch = [&] {
        WorldUpdateMsg w;
        while (c.wait_for(w, 0)) {
            const Vec3 p = w.pos[c.own_id()];
            if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f) continue;  // not alive
            highest = std::min(highest, p.z);
            updates += 1;
        }
    };
    // Three seconds of reports at about 60 a second, then one of quiet.
    for (int i = 0; i < 180; ++i) {
        ASSERT_TRUE(c.send_position(rest));
        c.pump(16);
        watch();
    }
    for (int i = 0; i < 60; ++i) {
        c.pump(16);
        watch();
    }
    EXPECT_GT(updates, 10u);
    EXPECT_GT(highest, rest.z - 0.5f) << "lifted off the floor";
    KillNoticeMsg kill;
    EXPECT_FALSE(c.wait_for(kill, 0)) << "killed, kind " << static_cast<int>(kill.kind);

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
