// The status page's pieces in-process: the snapshot taken from the game,
// the JSON and metrics written from it, and the map picture that follows
// edits of the map.
#include <gtest/gtest.h>
#include "client/http_client.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "admin/status_server.h"
#include "admin/status_snapshot.h"
#include "core/server.h"
#include "game/ctf.h"
#include "net/game_host.h"
#include "net/net_test_support.h"
#include "support/status_check.h"
#include "world/map_render.h"

namespace {

using json = nlohmann::json;
using nettest::make_server;
using nettest::occupy;

// The values are all chosen to tell similar fields apart: the server totals 11 and 13 differ from
// the player's own 4 and 7, so reading one for the other fails. Slots 3 and 5 are used to show
// that the snapshot packs players without gaps and keeps the slot number in id.
TEST(StatusSnapshot, CopiesPlayersTeamsAndCaptureTheFlagObjectives) {
    auto s = make_server();
    s->game.game_mode = 0;
    s->game.objective_count = 4;
    // In this mode an objective's owner is the carrying player's slot, not a team, and comes out
    // as carrier. Entries 0 and 1 are the intels, 2 and 3 the bases of teams 0 and 1.
    s->game.objectives[1].owner = 3;  // carried by player 3
    s->game.objectives[2].position = Vec3{10.5f, 20.5f, 30.0f};
    s->game.team_score[1] = 2;
    s->net.max_players = 12;
    s->clock.server_clock = 42.0;
    Player& a = occupy(*s, 3, 1, nullptr, "Carrier");
    a.score = 10;
    a.kills = 4;
    a.deaths = 7;
    s->stats.kills = 11;
    s->stats.deaths = 13;
    a.is_admin = 1;
    a.pos = Vec3{100.0f, 200.0f, 30.0f};
    // Team -1 means no team picked yet: this player counts as connected but not as playing, hence
    // 2 and 1 below.
    occupy(*s, 5, -1, nullptr, "Newcomer");

    StatusSnapshot snap;
    build_status_snapshot(*s, "My Server", snap);
    EXPECT_STREQ(snap.server_name, "My Server");
    EXPECT_EQ(snap.connected, 2);
    EXPECT_EQ(snap.playing, 1);
    EXPECT_EQ(snap.max_players, 12);
    EXPECT_EQ(snap.teams[1].players, 1);
    EXPECT_EQ(snap.teams[1].score, 2);
    EXPECT_EQ(snap.uptime_seconds, 42.0);
    ASSERT_EQ(snap.player_count, 2);
    EXPECT_EQ(snap.players[0].id, 3);
    EXPECT_STREQ(snap.players[0].name, "Carrier");
    EXPECT_EQ(snap.players[0].admin, 1);
    EXPECT_EQ(snap.players[0].pos.y, 200.0f);
    EXPECT_EQ(snap.players[1].team, -1);
    ASSERT_EQ(snap.objective_count, 4);
    EXPECT_EQ(snap.objectives[0].kind, ObjectiveKind::intel);
    EXPECT_EQ(snap.objectives[1].carrier, 3);
    EXPECT_EQ(snap.objectives[2].kind, ObjectiveKind::base);
    EXPECT_EQ(snap.objectives[2].team, 0);
    EXPECT_EQ(snap.objectives[3].team, 1);
    EXPECT_EQ(snap.objectives[2].pos.x, 10.5f);
    EXPECT_EQ(snap.players[0].kills, 4);
    EXPECT_EQ(snap.players[0].deaths, 7);
    EXPECT_EQ(snap.players[1].kills, 0);
    EXPECT_EQ(snap.frames.kills, 11u);
    EXPECT_EQ(snap.frames.deaths, 13u);

    // The same in the JSON and the metrics.
    std::string text;
    status_json(snap, 0, text);
    // With exceptions switched off, malformed text gives a discarded value instead of a throw, so
    // the assertion can print the document that failed.
    const json doc = json::parse(text, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << text;
    EXPECT_EQ(doc["players"][0]["kills"], 4);
    EXPECT_EQ(doc["players"][0]["deaths"], 7);
    EXPECT_EQ(doc["counters"]["kills"], 11);
    EXPECT_EQ(doc["counters"]["deaths"], 13);
    status_metrics(snap, text);
    double v = 0;
    EXPECT_TRUE(prometheus_value(text, "vxg_kills_total", v)) << text;
    EXPECT_EQ(v, 11.0);
    EXPECT_TRUE(prometheus_value(text, "vxg_deaths_total", v)) << text;
    EXPECT_EQ(v, 13.0);
}

// In mode 1 the same owner field names a team instead of a carrier. Owner 2 is neither of the two
// teams, and a territory in that state can still show who is capturing it and how far they are.
TEST(StatusSnapshot, TerritoriesShowOwnerAndCaptureProgress) {
    auto s = make_server();
    s->game.game_mode = 1;
    s->game.objective_count = 3;
    s->game.objectives[0].owner = 0;
    s->game.objectives[1].owner = 2;
    s->game.objectives[1].capturing_team = 1;
    // A quarter is exact in binary, so it survives the way from float through text to double and
    // can be compared for equality.
    s->game.objectives[1].progress = 0.25f;
    s->game.objectives[2].owner = 1;
    StatusSnapshot snap;
    build_status_snapshot(*s, "tc", snap);
    std::string text;
    status_json(snap, 0, text);
    json doc = json::parse(text);
    EXPECT_EQ(doc["server"]["mode"], "tc");
    ASSERT_EQ(doc["objectives"].size(), 3u);
    for (const json& o : doc["objectives"]) EXPECT_EQ(o["kind"], "territory");
    EXPECT_EQ(doc["objectives"][0]["owner"], 0);
    EXPECT_EQ(doc["objectives"][1]["owner"], 2);
    EXPECT_EQ(doc["objectives"][1]["capturing_team"], 1);
    EXPECT_DOUBLE_EQ(doc["objectives"][1]["progress"].get<double>(), 0.25);
    EXPECT_EQ(doc["objectives"][2]["owner"], 1);
}

// Names are whatever clients send: the document stays valid JSON.
TEST(StatusJson, ClientTextIsEscaped) {
    // The comparison is made after a JSON parser has undone the escapes, so the writer may pick
    // any valid spelling of an escape. For the Latin-1 case the byte E9 has to become the two
    // UTF-8 bytes C3 A9, since raw E9 would make the document invalid.
    struct Case {
        const char* raw;
        const char* decoded;  // UTF-8
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \"hi\""},
        {"back\\slash", "back\\slash"},
        {"tab\there\x01", "tab\there\x01"},
        {"\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},  // Latin-1 bytes come out as their characters
        {"</script>", "</script>"},
    };
    StatusSnapshot snap;
    // The snapshot is filled by hand, without a server, so text reaches the writer exactly as
    // given. Each case takes the next player entry, which keeps the index in the document equal to
    // the index in the table.
    snap.player_count = 0;
    for (const Case& c : cases) {
        StatusPlayer& p = snap.players[snap.player_count++];
        std::snprintf(p.name, sizeof p.name, "%s", c.raw);
        p.pos = Vec3{1.0f, 2.0f, std::nanf("")};  // not a number in JSON: written as 0
    }
    std::snprintf(snap.server_name, sizeof snap.server_name, "%s", "a\"b\nc");
    std::string text;
    status_json(snap, 7, text);
    json doc = json::parse(text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << text;
    EXPECT_EQ(doc["server"]["name"], "a\"b\nc");
    EXPECT_EQ(doc["map"]["version"], 7);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(doc["players"][i]["name"], cases[i].decoded);
        EXPECT_EQ(doc["players"][i]["z"], 0.0);
    }
}

// Buckets are stored as separate counts but published as running sums. With 5 in bucket 0, 2 in
// bucket 3 and 1 in the last, the 0.0001 bound shows 5, the 0.001 bound 5 + 2 = 7, and +Inf 8,
// which must equal the count line.
TEST(StatusMetrics, HistogramIsCumulativeAndLabelsAreEscaped) {
    // The expected sums need every bucket that is not set here to start at zero.
    StatusSnapshot snap;
    std::snprintf(snap.teams[0].name, sizeof snap.teams[0].name, "%s", "Re\"d\\");
    snap.teams[0].players = 3;
    std::snprintf(snap.teams[1].name, sizeof snap.teams[1].name, "%s", "\xe9quipe");  // Latin-1
    snap.frames.histogram[0] = 5;
    snap.frames.histogram[3] = 2;
    snap.frames.histogram[kFrameHistogramBuckets - 1] = 1;
    snap.frames.work_seconds_total = 0.5;
    snap.frames.joins = 9;
    std::string text;
    status_metrics(snap, text);
    EXPECT_EQ(prometheus_text_fault(text), "") << text;
    double v = 0;
    EXPECT_TRUE(prometheus_value(text, "vxg_players{team=\"0\",name=\"Re\\\"d\\\\\"}", v)) << text;
    EXPECT_EQ(v, 3.0);
    EXPECT_TRUE(prometheus_value(text, "vxg_players{team=\"1\",name=\"\xc3\xa9quipe\"}", v)) << text;
    EXPECT_TRUE(prometheus_value(text, "vxg_frame_work_seconds_bucket{le=\"0.0001\"}", v));
    EXPECT_EQ(v, 5.0);
    EXPECT_TRUE(prometheus_value(text, "vxg_frame_work_seconds_bucket{le=\"0.001\"}", v));
    EXPECT_EQ(v, 7.0);
    EXPECT_TRUE(prometheus_value(text, "vxg_frame_work_seconds_bucket{le=\"+Inf\"}", v));
    EXPECT_EQ(v, 8.0);
    EXPECT_TRUE(prometheus_value(text, "vxg_frame_work_seconds_count", v));
    EXPECT_EQ(v, 8.0);
    EXPECT_TRUE(prometheus_value(text, "vxg_joins_total", v));
    EXPECT_EQ(v, 9.0);
}

// vxg_joins_total counts admissions, as the console's stats line does: a
// client given a slot counts before it picks a team; its help says so.
TEST(StatusMetrics, JoinsAreAdmissionsAndTheirHelpSaysSo) {
    // A client is taken through the real admission path, so the counter is raised by the server
    // code and not by the test.
    auto s = make_server();
    install_mode_hooks(s->game, 0);
    ctf_reset(*s);
    map_generate(s->world, 3);
    map_index_columns(s->world);
    nettest::Recorder rec(*s);
    // The same number is handed to on_client_connect below as the client's checksum, so the
    // connection is not turned away for a mismatch.
    s->net.client_checksum = 5;
    auto peer = nettest::fake_peer(nettest::ipv4(10, 0, 0, 9));
    on_client_connect(*s, peer.get(), 5);
    // These two are the premise of the test: the slot is taken but no team is chosen. Without them
    // a count of 1 could just as well come from joining a team.
    ASSERT_EQ(s->game.players[0].in_use, 1);
    ASSERT_EQ(s->game.players[0].team, -1);

    StatusSnapshot snap;
    build_status_snapshot(*s, "joins", snap);
    std::string text;
    status_metrics(snap, text);
    double v = -1;
    ASSERT_TRUE(prometheus_value(text, "vxg_joins_total", v)) << text;
    EXPECT_EQ(v, 1.0);
    // One join and nobody playing, side by side, is the difference the help text has to explain.
    EXPECT_EQ(snap.playing, 0);
    EXPECT_NE(text.find("# HELP vxg_joins_total Clients admitted to a player slot, on a team yet or not.\n"),
              std::string::npos)
        << text;
}

// The picture follows the map: drawn once, the same while nothing changes,
// drawn again after a dig, and only the dug columns differ.
TEST(StatusMapPicture, RedrawnOnlyWhenTheMapChanged) {
    // Runs the real status server and reads it over HTTP, while game time is moved by hand. The
    // map version in the JSON tells when a new picture is ready, so the test waits for that number
    // and not for a fixed delay.
    auto s = make_server();
    map_generate(s->world, 99);
    map_index_columns(s->world);
    // Port 0 together with any_port lets the system choose a free port, so parallel runs do not
    // collide. The number to connect to is known after the start, from bound_port.
    s->status.any_port = true;
    // Counted on the server clock: at 1/60 s a frame, a new copy of the map is due about every six
    // frames.
    s->status.map_interval = 0.1;
    s->config.status_port = 0;
    ASSERT_EQ(status_start(*s, "picture"), 0);
    ASSERT_GT(s->status.bound_port, 0);
    HttpClient http(s->status.bound_port);

    // One frame step of the status work: the clock moves on 1/60 s.
    auto frame = [&] {
        s->clock.server_clock += 1.0 / 60.0;
        status_frame(*s);
    };
    // A failed request or another status gives -1, which satisfies neither of the waits below, so
    // they simply go on.
    auto version = [&] {
        auto r = http.get("/status.json");
        return r && r->status == 200 ? json::parse(r->body)["map"]["version"].get<int>() : -1;
    };
    // The condition is tested before each frame and once more at the end. The bound on frames
    // turns a picture that never arrives into a failed assertion instead of a hang.
    auto run_until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 100000 && !done(); ++i) frame();
        return done();
    };
    ASSERT_TRUE(run_until([&] { return version() >= 1; }));
    auto first = http.get("/map.png");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const int v1 = version();

    // Several more copies of an unchanged map: the same picture.
    const double until = s->clock.server_clock + 1.0;
    ASSERT_TRUE(run_until([&] { return s->clock.server_clock > until; }));
    EXPECT_EQ(version(), v1);

    // Dig the top voxels of a 3 x 3 patch.
    for (int x = 200; x < 203; ++x)
        for (int y = 300; y < 303; ++y) {
            // The second byte of a column's data is the z of its top voxel. It is read afresh for
            // each column because the ground height differs. Columns whose top is at 62 or lower
            // are left as they are.
            const int top = column_ptr(s->world.store, column_index(x, y))[1];
            if (top < 62) remove_block(s->world, x, y, top);
        }
    world_maintain(s->world);
    ASSERT_TRUE(run_until([&] { return version() > v1; }));
    auto second = http.get("/map.png");
    ASSERT_TRUE(second);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(decode_png_rgb(first->body, w, h, before));
    ASSERT_TRUE(decode_png_rgb(second->body, w, h, after));
    ASSERT_EQ(before.size(), after.size());
    size_t changed = 0;
    // Pixels are stored row by row with three bytes each: i = y * side + x, and its colour starts
    // at byte 3 * i.
    for (uint32_t i = 0; i < kMapColumns; ++i) {
        const uint32_t x = i % kMapSide, y = i / kMapSide;
        if (std::memcmp(&before[3 * i], &after[3 * i], 3) == 0) continue;
        ++changed;
        // The dug patch covers x 200 to 202 and y 300 to 302. One column more on each side is
        // allowed, since the look of a column may depend on its neighbours.
        EXPECT_TRUE(x >= 199 && x <= 203 && y >= 299 && y <= 303) << x << "," << y;
    }
    // The loop above would also pass if both pictures were identical, so at least one changed
    // pixel is required.
    EXPECT_GT(changed, 0u);
    // Stopped after the last request. The hub pointer must be cleared, so later code can see that
    // no status server is running.
    status_stop(*s);
    EXPECT_EQ(s->status.hub, nullptr);
}

}  // namespace
