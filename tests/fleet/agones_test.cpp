// The sidecar client on its own: reading game server records, label values,
// the port choice, the allocation's map names, the empty rule, and the
// helper thread against the stand-in sidecar (ready once, health only while
// the game thread beats, labels and the players counter, shutdown).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "fleet/agones.h"
#include "fleet/fleet.h"
#include "support/agones_standin.h"
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

bool parse(const std::string& text, AgonesGameServer& gs) {
    return agones_parse_game_server(text.data(), text.size(), gs);
}

TEST(AgonesRecord, ReadsStateAddressGamePortAndAnnotations) {
    // For map and mode, null and the empty string differ: null expects the has flag to be false,
    // while an empty string expects the flag set with no text. The last row depends on this: 80
    // letters do not fit, so has_map is true and map is empty.
    struct Case {
        const char* what;
        std::string text;
        const char* state;
        const char* address;
        uint16_t port;
        const char* map;  // null: no annotation
        const char* mode;
    };
    const Case cases[] = {
        {"the record itself",
         R"({"object_meta":{"annotations":{"vxg/map":"hills","vxg/mode":"tc"}},)"
         R"("status":{"state":"Allocated","address":"203.0.113.7","ports":[{"name":"game","port":7001}]}})",
         "Allocated", "203.0.113.7", 7001, "hills", "tc"},
        {"a watch line wraps it in result",
         R"({"result":{"status":{"state":"Ready","address":"10.0.0.5","ports":[{"name":"game","port":7400}]}}})",
         "Ready", "10.0.0.5", 7400, nullptr, nullptr},
        {"the port named game, not the first",
         R"({"status":{"state":"Ready","address":"a","ports":[{"name":"status","port":7002},{"name":"game","port":7001}]}})",
         "Ready", "a", 7001, nullptr, nullptr},
        {"without a port named game, the first; a port as a string",
         R"({"status":{"state":"Ready","address":"a","ports":[{"name":"default","port":"7003"},{"name":"x","port":9}]}})",
         "Ready", "a", 7003, nullptr, nullptr},
        {"ports out of range or of the wrong type are skipped",
         R"({"status":{"state":"Ready","ports":[{"port":70000},{"port":true},{"port":-1}]}})", "Ready", "", 0, nullptr,
         nullptr},
        {"fields of the wrong type are left empty",
         R"({"object_meta":{"annotations":{"vxg/map":5}},"status":{"state":3,"address":["x"],"ports":{}}})", "", "", 0,
         nullptr, nullptr},
        {"a map name too long for the record is not cut into another name",
         R"({"object_meta":{"annotations":{"vxg/map":")" + std::string(80, 'a') + R"("}}})", "", "", 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgonesGameServer gs;
        // Odd or missing fields are no reason to refuse a record, so each row must parse. What
        // cannot be used shows up as empty text or port 0 in the checks below.
        ASSERT_TRUE(parse(c.text, gs));
        EXPECT_STREQ(gs.state, c.state);
        EXPECT_STREQ(gs.address, c.address);
        EXPECT_EQ(gs.port, c.port);
        EXPECT_EQ(gs.has_map, c.map != nullptr);
        // A null expectation cannot equal the record's own text buffer, so the text is compared
        // only where the row expects an annotation.
        if (c.map != nullptr) {
            EXPECT_STREQ(gs.map, c.map);
        }
        EXPECT_EQ(gs.has_mode, c.mode != nullptr);
        if (c.mode != nullptr) {
            EXPECT_STREQ(gs.mode, c.mode);
        }
    }
}

TEST(AgonesRecord, RefusesWhatIsNoJsonObject) {
    // Two inputs are less plain than the rest: a result that is valid JSON but a number instead of
    // an object, and a complete object followed by one brace too many.
    for (const char* text : {"", "{", "[1,2]", "\"Ready\"", "{\"result\":7}", "not json", "{\"a\":1}}"}) {
        AgonesGameServer gs;
        EXPECT_FALSE(parse(text, gs)) << text;
    }
}

TEST(AgonesLabels, ValuesAreValidKubernetesLabelValues) {
    // Each byte that is not allowed becomes a dash, then the ends are trimmed to a letter or
    // digit. So "my map (v2)" turns into "my-map--v2-" and loses its last dash. The accented
    // letters are two bytes each, giving "--t--" and then "t". Nothing but slashes leaves an empty
    // value, which Kubernetes also accepts.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"hills", "hills"},
        {"lastgen", "lastgen"},
        {"my map (v2)", "my-map--v2"},
        {"..hidden", "hidden"},
        {"-a-", "a"},
        {"", ""},
        {"///", ""},
        {"\xc3\xa9t\xc3\xa9", "t"},
    };
    for (const auto& c : cases) {
        char out[64];
        agones_label_value(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char out[64];
    // Kubernetes allows 63 characters in a label value, which together with the ending zero fills
    // the 64-byte buffer exactly.
    agones_label_value(std::string(100, 'x').c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 63u);
}

TEST(AgonesPort, SettingAndEnvironmentDecide) {
    // Setting 0 gives port 0 whatever the environment says. Settings 1 and 2 take a valid port
    // from the environment and differ only without one: 1 falls back to 9358, 2 to port 0. An
    // empty variable counts as unset. Text that is no port from 1 to 65535, including one with
    // trailing letters like "93x", gives 9358 and raises bad.
    const struct {
        int32_t setting;
        const char* env;
        uint16_t port;
        bool bad;
    } cases[] = {
        {2, nullptr, 0, false},   {2, "", 0, false},         {2, "9400", 9400, false}, {1, nullptr, 9358, false},
        {1, "9401", 9401, false}, {0, "9402", 0, false},     {2, "http", 9358, true},  {2, "70000", 9358, true},
        {2, "0", 9358, true},     {2, "93x", 9358, true},
    };
    for (const auto& c : cases) {
        // Reset for each row, so a flag raised by one row cannot carry over into the next.
        bool bad = false;
        EXPECT_EQ(agones_port_for(c.setting, c.env, bad), c.port) << c.setting << " " << (c.env ? c.env : "(unset)");
        EXPECT_EQ(bad, c.bad);
    }
}

TEST(FleetMapPath, OnlyPlainNamesInTheMapFolder) {
    char path[260];
    ASSERT_EQ(fleet_map_path("hills", path, sizeof path), 0);
    EXPECT_STREQ(path, "vxl/hills.vxl");
    ASSERT_EQ(fleet_map_path("arena_2.v3-b", path, sizeof path), 0);
    EXPECT_STREQ(path, "vxl/arena_2.v3-b.vxl");
    for (const char* bad : {"", "../secret", "/etc/passwd", "vxl/hills", ".hidden", "a b", "a\\b", "x\n"})
        EXPECT_EQ(fleet_map_path(bad, path, sizeof path), -1) << bad;
    // The full path would be 72 characters and fit the 260-byte buffer easily, so this refusal
    // comes from a limit on the name itself.
    EXPECT_EQ(fleet_map_path(std::string(64, 'a').c_str(), path, sizeof path), -1);
}

TEST(FleetEmpty, ShutsDownOnlyWhenEmptyLongEnough) {
    // Times are in seconds and the limit in minutes, with the boundary included: empty since 1000
    // with one minute allowed expires at 1060, not at 1059. A limit of 0 minutes turns the rule
    // off, and a since of 0 means the server is not counted as empty, however late it is.
    const struct {
        int64_t since, now;
        int32_t minutes;
        bool expired;
    } cases[] = {
        {1000, 1059, 1, false}, {1000, 1060, 1, true}, {1000, 5000, 0, false},
        {0, 5000, 1, false},    {1000, 1599, 10, false}, {1000, 1600, 10, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fleet_empty_expired(c.since, c.now, c.minutes), c.expired) << c.since << " " << c.now << " " << c.minutes;
}

// The helper thread against the stand-in, driven as the game thread would.
class AgonesLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sidecar.start()); }
    void TearDown() override { agones_stop(link, false); }

    // Retries until the link takes the state, so a test can rely on each publish having been
    // handed over. The capacity of 32 reappears in the counter bodies the tests compare.
    void publish(int players, const char* map = "hills", const char* mode = "ctf") {
        AgonesPublished p;
        p.game_up = 1;
        p.players = players;
        p.capacity = 32;
        std::snprintf(p.map, sizeof p.map, "%s", map);
        std::snprintf(p.mode, sizeof p.mode, "%s", mode);
        while (!agones_publish(link, p)) std::this_thread::yield();
    }

    // Beats like a running game loop for `ms`.
    void beat_for(int ms) {
        // The steady clock keeps the length right even if the system time is changed during the
        // run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            agones_beat(link);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }

    bool wait_for(const std::string& method, const std::string& path, size_t n) {
        return sidecar.wait([&](const std::vector<SidecarCall>& calls) {
            size_t k = 0;
            for (const SidecarCall& c : calls) k += c.method == method && c.path == path;
            return k >= n;
        }, kTestDeadlineMs);
    }

    AgonesStandIn sidecar;
    AgonesLink* link = nullptr;
};

TEST_F(AgonesLinkTest, ReadyOnceAfterTheGameIsUpThenLabelsCounterAndHealth) {
    link = agones_start(sidecar.port());
    ASSERT_NE(link, nullptr);
    // Not up yet: nothing at all.
    beat_for(600);
    // Beats alone must not cause any request; the published game_up is what lets the link begin.
    EXPECT_TRUE(sidecar.calls().empty());

    publish(0);
    ASSERT_TRUE(wait_for("POST", "/health", 1));
    ASSERT_TRUE(wait_for("PATCH", "/v1beta1/counters/players", 1));
    publish(17, "arena", "tc");
    ASSERT_TRUE(wait_for("PATCH", "/v1beta1/counters/players", 2));
    // Longer than two ping intervals, so a second health ping falls due while the beats continue.
    beat_for(4500);
    ASSERT_TRUE(wait_for("POST", "/health", 2));

    const auto calls = sidecar.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().method + " " + calls.front().path, "POST /ready");
    EXPECT_EQ(sidecar.calls("POST", "/ready").size(), 1u);
    const auto labels = sidecar.calls("PUT", "/metadata/label");
    // Two publishes with a map and a mode each make four labels, in the order published. The 4.5
    // seconds of beating in between must not send unchanged values again.
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0].body, R"({"key":"map","value":"hills"})");
    EXPECT_EQ(labels[1].body, R"({"key":"mode","value":"ctf"})");
    EXPECT_EQ(labels[2].body, R"({"key":"map","value":"arena"})");
    EXPECT_EQ(labels[3].body, R"({"key":"mode","value":"tc"})");
    const auto counters = sidecar.calls("PATCH", "/v1beta1/counters/players");
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[0].body, R"({"count":"0","capacity":"32"})");
    EXPECT_EQ(counters[1].body, R"({"count":"17","capacity":"32"})");
    // About one ping every 2 s, never a burst.
    const auto pings = sidecar.calls("POST", "/health");
    // The limit is 1900 ms instead of the full two seconds, to leave room for jitter in when the
    // calls arrive.
    for (size_t i = 1; i < pings.size(); ++i)
        EXPECT_GE(pings[i].at - pings[i - 1].at, std::chrono::milliseconds(1900));
    EXPECT_TRUE(sidecar.calls("POST", "/shutdown").empty());
    // Passing true asks for the shutdown call. It is looked for right after the return without
    // waiting, so agones_stop must not come back before the call has been made.
    agones_stop(link, true);
    // Cleared so that TearDown does not stop the same link a second time.
    link = nullptr;
    ASSERT_FALSE(sidecar.calls().empty());
    EXPECT_EQ(sidecar.calls().back().path, "/shutdown");
}

TEST_F(AgonesLinkTest, HealthPingsStopWhileTheGameThreadDoesNotBeat) {
    link = agones_start(sidecar.port());
    publish(0);
    beat_for(300);
    ASSERT_TRUE(wait_for("POST", "/health", 1));
    // Frozen: after the ping owed for the beats since the last one, five
    // seconds without any.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The 2.5 seconds before this exceed one ping interval, so the ping still owed is already in
    // the count. The next five seconds would have room for two more.
    const size_t before = sidecar.calls("POST", "/health").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    EXPECT_EQ(sidecar.calls("POST", "/health").size(), before);
    // Alive again: the pings come back.
    beat_for(300);
    // Asking for one more than the frozen count proves a new ping, as the earlier ones are still
    // on record.
    EXPECT_TRUE(wait_for("POST", "/health", before + 1));
}

TEST_F(AgonesLinkTest, GameServerStatusFromTheRecordAndTheWatchStream) {
    sidecar.set_game_server("Ready", "198.51.100.4", 7101);
    link = agones_start(sidecar.port());
    publish(0);
    // Beats and polls until a game server event arrives or the deadline passes. It returns the
    // first one found and drops the rest of that batch, notes included.
    auto next_game_server = [&](AgonesGameServer& out) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        while (std::chrono::steady_clock::now() < until) {
            agones_beat(link);
            AgonesEvent e[8];
            const int n = agones_drain(link, e, 8);
            for (int i = 0; i < n; ++i)
                if (e[i].kind == AgonesEvent::GameServer) {
                    out = e[i].game_server;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return false;
    };
    AgonesGameServer gs;
    ASSERT_TRUE(next_game_server(gs));  // GET /gameserver after ready
    EXPECT_STREQ(gs.state, "Ready");
    EXPECT_STREQ(gs.address, "198.51.100.4");
    EXPECT_EQ(gs.port, 7101);
    ASSERT_TRUE(wait_for("GET", "/watch/gameserver", 1));
    while (sidecar.watchers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The record changes only once a watcher is connected, so the new state has to arrive through
    // the stream and not through the first GET.
    sidecar.set_game_server("Allocated", "198.51.100.4", 7101, {{"vxg/map", "hills"}});
    ASSERT_TRUE(next_game_server(gs));  // the watch line, sent in two chunks
    EXPECT_STREQ(gs.state, "Allocated");
    EXPECT_STREQ(gs.map, "hills");
}

TEST(AgonesLinkLate, SidecarStartingLateIsRetriedAndReadyComesOnce) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    AgonesLink* link = agones_start(static_cast<uint16_t>(port));
    AgonesPublished p;
    p.game_up = 1;
    p.capacity = 32;
    while (!agones_publish(link, p)) std::this_thread::yield();
    int notes = 0;
    auto drain_notes = [&] {
        AgonesEvent e[8];
        const int n = agones_drain(link, e, 8);
        // Other notes may arrive as well, so only those with this text are counted.
        for (int i = 0; i < n; ++i)
            if (e[i].kind == AgonesEvent::Note && std::strstr(e[i].note, "does not answer") != nullptr) ++notes;
    };
    for (int i = 0; i < 150; ++i) {  // three seconds without a sidecar
        agones_beat(link);
        drain_notes();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    AgonesStandIn sidecar;
    ASSERT_TRUE(sidecar.start(static_cast<uint16_t>(port)));
    // Health comes after ready, so once a health call is seen the ready call is already on record
    // and can be counted.
    EXPECT_TRUE(sidecar.wait([](const std::vector<SidecarCall>& calls) {
        for (const SidecarCall& c : calls)
            if (c.path == "/health") return true;
        return false;
    }, kTestDeadlineMs));
    // Collects what was queued after the last pass of the loop, so a repeated note would still be
    // counted.
    drain_notes();
    EXPECT_EQ(notes, 1);  // said once, however many tries
    EXPECT_EQ(sidecar.calls("POST", "/ready").size(), 1u);
    EXPECT_EQ(sidecar.calls().front().path, "/ready");
    // Stopping with false must end the helper thread without telling the sidecar to shut the game
    // server down.
    agones_stop(link, false);
    EXPECT_TRUE(sidecar.calls("POST", "/shutdown").empty());
}

}  // namespace
