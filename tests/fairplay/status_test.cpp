// Suspicion as the status page, /status.json and /metrics show it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "admin/status_snapshot.h"
#include "fairplay/fairplay.h"
#include "game/game_fixture.h"
#include "net/game_host.h"

using namespace gametest;

// Drives the real path from hit reports through the snapshot to both text forms, so the JSON and
// the metrics must agree on the same single fault.
TEST_F(GameFixture, SuspicionInStatusJsonAndMetrics) {
    Player& a = player(0, 0, 100.5f, 200.5f);
    a.primary_fire = 1;
    player(1, 1, 120.5f, 200.5f);
    player(2, 1, 140.5f, 230.5f);
    // The wall stands at x 110, between the shooter at 100.5 and the target at 120.5. It covers y
    // 190 to 210, so it blocks the straight line along y 200.5.
    for (int y = 190; y < 211; ++y)
        for (int z = 30; z < kFloor; ++z) build_block(s->world, 110, y, z, 0x808080u);
    for (int i = 0; i < 10; ++i) {
        advance();
        fairplay_frame(*s);
    }
    // Three hits through the wall a second apart: two strikes, then the fault.
    const uint8_t b[3] = {kMsgHitReport, 1, 0};
    for (int k = 0; k < 3; ++k) {
        // The first report goes out without a wait. The second and third each follow 72 frames.
        for (int i = 0; k > 0 && i < 72; ++i) {
            advance();
            fairplay_frame(*s);
        }
        // Full health before each report keeps damage from adding up to a kill, so all three hits
        // meet a living target.
        s->game.players[1].health = 100;
        handle_message(*s, 0, b, sizeof b);
    }

    auto snap = std::make_unique<StatusSnapshot>();
    build_status_snapshot(*s, "test", *snap);
    std::string text;
    status_json(*snap, 0, text);
    const nlohmann::json j = nlohmann::json::parse(text);
    const auto& players = j["players"];
    // Indexing a const json array past its end is undefined, so a wrong size has to end the test
    // here.
    ASSERT_EQ(players.size(), 3u);
    EXPECT_EQ(players[0]["fairplay"]["score"], 1);
    EXPECT_EQ(players[0]["fairplay"]["sight"], 1);
    EXPECT_EQ(players[0]["fairplay"]["aim"], 0);
    EXPECT_EQ(players[1]["fairplay"]["score"], 0);
    EXPECT_EQ(j["fairplay"]["mode"], "flag");
    EXPECT_EQ(j["fairplay"]["flags"]["sight"], 1);
    EXPECT_EQ(j["fairplay"]["refused"]["sight"], 0);  // flag refuses nothing

    status_metrics(*snap, text);
    // The closing newline is part of the search, so a value such as 10 does not pass for 1.
    EXPECT_NE(text.find("vxg_fairplay_flags_total{rule=\"sight\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("vxg_fairplay_flags_total{rule=\"reach\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("vxg_fairplay_suspects 1\n"), std::string::npos);
    EXPECT_NE(text.find("vxg_fairplay_kicks_total 0\n"), std::string::npos);
}
