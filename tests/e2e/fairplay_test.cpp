// The fairplay setting end to end: the real program, honest playing bots and
// cheating ones (speed, fly), the status page read over HTTP with the
// project's own client.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client/bot.h"
#include "client/http_client.h"
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

using json = nlohmann::json;

struct Group {
    BotSettings settings;
    int first = 0, count = 0;
};

// Plays a match of at most `seconds`: bot 0 walks 1.5 times as fast, bot 1
// flies, bots 2..5 play honestly. Returns the last /status.json.
json play_match(const char* mode, double seconds, bool want_refusals) {
    json out;
    const int status_port = free_tcp_port();
    ServerOptions o;
    o.config = {{"statusport", std::to_string(status_port)}, {"seed", "4242"}, {"fairplay", mode}};
    ServerProcess server(o);
    EXPECT_TRUE(server.start()) << server.error();
    if (!server.running()) return out;

    auto map = std::make_shared<BotMap>();
    Group groups[3];
    const char* names[3] = {"speed", "fly", "honest"};
    const BotCheat cheats[3] = {BotCheat::speed, BotCheat::fly, BotCheat::none};
    const int firsts[3] = {0, 1, 2}, counts[3] = {1, 1, 4};
    std::vector<std::unique_ptr<Bot>> bots;
    std::vector<const BotSettings*> settings_of;
    for (int g = 0; g < 3; ++g) {
        BotSettings& s = groups[g].settings;
        s.port = static_cast<uint16_t>(server.port());
        s.checksum = server.client_checksum();
        s.connect_timeout = kTestDeadlineSeconds;
        s.join_timeout = kTestDeadlineSeconds;
        s.play = true;
        s.map = map;
        s.seed = 5 + static_cast<uint32_t>(g);
        s.cheat = cheats[g];
        s.cheat_count = cheats[g] == BotCheat::none ? 0 : kMaxPlayers;
        s.name_prefix = names[g];
        for (int i = 0; i < counts[g]; ++i) {
            bots.push_back(bot_start(s, firsts[g] + i));
            settings_of.push_back(&s);
        }
    }
    // Plays until the speed cheater is flagged (and, when refusals are
    // wanted, refused; the status page is read every second) and two seconds more,
    // or until the time is up.
    HttpClient http(status_port);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    bool seen = false;
    auto next_look = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        for (size_t i = 0; i < bots.size(); ++i) bot_tick(*bots[i], *settings_of[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        if (std::chrono::steady_clock::now() < next_look) continue;
        next_look += std::chrono::seconds(1);
        auto r = http.get("/status.json");
        if (!r) continue;
        const json j = json::parse(r->body, nullptr, false);
        int flagged = 0;
        if (j.is_object() && j.contains("players"))
            for (const json& p : j["players"])
                flagged += p["name"] == "speed0" && p["fairplay"]["speed"].get<int>() > 0;
        // Two seconds more, for the refusals that follow a flag.
        if (want_refusals && j.is_object() && j.contains("fairplay") &&
            j["fairplay"]["refused"]["speed"].get<int>() == 0)
            flagged = 0;  // refuse mode: wait for the refusal too
        if (flagged == 1 && !seen) {
            seen = true;
            until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
    }
    for (auto& b : bots) EXPECT_EQ(b->phase, Bot::Phase::playing) << bot_report(*b);
    if (auto r = http.get("/status.json")) out = json::parse(r->body, nullptr, false);
    for (auto& b : bots) b->client->leave(true);
    return out;
}

const json* player_named(const json& j, const std::string& name) {
    for (const json& p : j["players"])
        if (p["name"] == name) return &p;
    return nullptr;
}

}  // namespace

TEST(FairPlayEndToEnd, CheatersFlaggedHonestPlayersUntouched) {
    ASSERT_EQ(enet_initialize(), 0);
    struct Case {
        const char* mode;
        bool refuses;
    } cases[] = {{"refuse", true}, {"flag", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const json j = play_match(c.mode, 90.0, c.refuses);
        ASSERT_TRUE(j.is_object() && j.contains("players"));
        EXPECT_EQ(j["fairplay"]["mode"], c.mode);
        const json* speed = player_named(j, "speed0");
        const json* fly = player_named(j, "fly1");
        ASSERT_NE(speed, nullptr);
        ASSERT_NE(fly, nullptr);
        EXPECT_GT((*speed)["fairplay"]["speed"].get<int>(), 0);
        // The flier is judged by flight alone (when it is flagged depends on
        // the ground it hovers over: the rules' own tests pin it down).
        for (const char* other : {"sight", "aim", "rate", "speed", "out_of_world", "reach"})
            EXPECT_EQ((*fly)["fairplay"][other], 0) << other;
        for (int i = 2; i < 6; ++i) {
            const json* h = player_named(j, "honest" + std::to_string(i));
            ASSERT_NE(h, nullptr) << i;
            EXPECT_EQ((*h)["fairplay"]["score"], 0) << "honest" << i << ": " << (*h)["fairplay"].dump();
        }
        const bool refused = j["fairplay"]["refused"]["speed"].get<int>() > 0;
        EXPECT_EQ(refused, c.refuses) << j["fairplay"].dump();
    }
    enet_deinitialize();
}
