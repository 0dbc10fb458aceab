#pragma once
// A server on a flat map for the game and handler tests: every column solid
// from z = 40 down, the clock driven by hand, the network captured.

#include <gtest/gtest.h>

#include <memory>

#include "core/server.h"
#include "game/movement.h"
#include "game/player_ops.h"
#include "net/net_test_support.h"
#include "world/block_edits.h"
#include "world/map_file.h"

namespace gametest {

constexpr int kFloor = 40;          // highest solid voxel of every column
constexpr float kStandZ = 37.75f;   // pos.z of a body standing on it (about)
constexpr float kFrame = 1.0f / 60.0f;

struct CalendarClock {
    int64_t now = 1000;
};

struct GameFixture : ::testing::Test {
    std::unique_ptr<Server> s = nettest::make_server();
    std::unique_ptr<nettest::Recorder> rec;
    CalendarClock calendar;

    void SetUp() override {
        auto heights = std::make_unique<uint32_t[]>(512 * 512);
        for (int i = 0; i < 512 * 512; ++i) heights[i] = static_cast<uint32_t>(kFloor) << 24 | 0x00707070u;
        edit_window_allocate(s->world);
        edit_window_reset(s->world);
        map_build_from_heights(s->world, heights.get());
        map_index_columns(s->world);
        world_init(s->world);
        install_mode_hooks(s->game, 0);
        s->game.hooks.on_reset(*s);
        s->clock.source.ctx = &calendar;
        s->clock.source.calendar = [](void* c) { return static_cast<CalendarClock*>(c)->now; };
        s->clock.server_clock = 100.0;
        s->clock.frame_dt = kFrame;
        s->game.next_world_update_time = 1e9;  // tests that want it set it
        rec = std::make_unique<nettest::Recorder>(*s);
    }
    void TearDown() override { edit_window_release(s->world); }

    // A joined, alive player with full stocks standing on the floor at (x, y),
    // looking along +x (team 0) or -x (team 1).
    Player& player(int id, int team, float x, float y, int weapon = 0) {
        Player& p = nettest::occupy(*s, id, team);
        init_player(p, id, team, weapon, 2, 0, kDefaultBlockColour, "p");
        stand(p, x, y);
        return p;
    }
    void stand(Player& p, float x, float y) {
        p.pos = Vec3{x, y, kStandZ};
        p.vel = Vec3{};
        p.airborne = 0;
        p.wading = 0;
        p.eye = p.pos;
        set_orientation(p, p.team == 1 ? -1.0f : 1.0f, 0.0f, 0.0f);
    }
    // One frame of the game steps the tests care about.
    void advance(float dt = kFrame) {
        s->clock.frame_dt = dt;
        s->clock.server_clock += static_cast<double>(dt);
    }
    void frame(float dt = kFrame) {
        advance(dt);
        update_players(*s, calendar.now);
        process_grenades(*s);
        world_maintain(s->world);
    }
    std::vector<nettest::Event> sends_of(int id) const {
        std::vector<nettest::Event> out;
        for (const nettest::Event& e : rec->sends())
            if (e.id() == id) out.push_back(e);
        return out;
    }
};

}  // namespace gametest
