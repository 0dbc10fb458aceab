// The fairplay setting end to end: the real program, honest playing bots and
// cheating ones (speed, fly, reach), the status page read over HTTP with the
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

// A speed cheater shows itself only in seconds it really walked too fast: a
// bot slowed by a loaded machine takes shorter steps.
constexpr int kFastSecondsShown = 5;

struct Match {
    json status;            // the last /status.json
    int speed_fast_seconds = 0;
};

int rule_count(const json& j, const char* name, const char* rule) {
    if (!j.is_object() || !j.contains("players")) return 0;
    for (const json& p : j["players"])
        if (p["name"] == name) return p["fairplay"][rule].get<int>();
    return 0;
}

int refused(const json& j, const char* rule) {
    return j.is_object() && j.contains("fairplay") ? j["fairplay"]["refused"][rule].get<int>() : 0;
}

// Plays a match of at most `seconds`: bot 0 walks 1.5 times as fast, bot 1
// flies, bot 2 builds out of reach, bots 3..6 play honestly. Ends two
// seconds after the reach cheater (whose cheat does not hang on the bot's
// pace) and the speed cheater were flagged (and refused, when refusals are
// wanted).
Match play_match(const char* mode, double seconds, bool want_refusals) {
    Match out;
    const int status_port = free_tcp_port();
    ServerOptions o;
    o.config = {{"statusport", std::to_string(status_port)}, {"seed", "4242"}, {"fairplay", mode}};
    ServerProcess server(o);
    EXPECT_TRUE(server.start()) << server.error();
    if (!server.running()) return out;

    auto map = std::make_shared<BotMap>();
    struct Group {
        const char* name;
        BotCheat cheat;
        int first, count;
    } groups[] = {{"speed", BotCheat::speed, 0, 1},
                  {"fly", BotCheat::fly, 1, 1},
                  {"reach", BotCheat::reach, 2, 1},
                  {"honest", BotCheat::none, 3, 4}};
    BotSettings settings[4];
    std::vector<std::unique_ptr<Bot>> bots;
    std::vector<const BotSettings*> settings_of;
    for (int g = 0; g < 4; ++g) {
        BotSettings& s = settings[g];
        s.port = static_cast<uint16_t>(server.port());
        s.checksum = server.client_checksum();
        s.connect_timeout = kTestDeadlineSeconds;
        s.join_timeout = kTestDeadlineSeconds;
        s.play = true;
        s.map = map;
        s.seed = 5 + static_cast<uint32_t>(g);
        s.cheat = groups[g].cheat;
        s.cheat_count = groups[g].cheat == BotCheat::none ? 0 : kMaxPlayers;
        s.name_prefix = groups[g].name;
        for (int i = 0; i < groups[g].count; ++i) {
            bots.push_back(bot_start(s, groups[g].first + i));
            settings_of.push_back(&s);
        }
    }
    HttpClient http(status_port);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    bool seen = false;
    auto next_look = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        for (size_t i = 0; i < bots.size(); ++i) bot_tick(*bots[i], *settings_of[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        if (seen || std::chrono::steady_clock::now() < next_look) continue;
        next_look += std::chrono::seconds(1);
        auto r = http.get("/status.json");
        if (!r) continue;
        const json j = json::parse(r->body, nullptr, false);
        bool done = true;
        for (const char* rule : {"reach", "speed"}) {
            const char* who = rule[0] == 'r' ? "reach2" : "speed0";
            done = done && rule_count(j, who, rule) > 0 && (!want_refusals || refused(j, rule) > 0);
        }
        if (done) {
            seen = true;
            until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
    }
    for (auto& b : bots) EXPECT_EQ(b->phase, Bot::Phase::playing) << bot_report(*b);
    if (auto r = http.get("/status.json")) out.status = json::parse(r->body, nullptr, false);
    out.speed_fast_seconds = bots[0]->play ? bots[0]->play->stats.fast_seconds : 0;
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
        const Match m = play_match(c.mode, 90.0, c.refuses);
        const json& j = m.status;
        ASSERT_TRUE(j.is_object() && j.contains("players"));
        EXPECT_EQ(j["fairplay"]["mode"], c.mode);
        const json* speed = player_named(j, "speed0");
        const json* fly = player_named(j, "fly1");
        const json* reach = player_named(j, "reach2");
        ASSERT_NE(speed, nullptr);
        ASSERT_NE(fly, nullptr);
        ASSERT_NE(reach, nullptr);
        // Builds out of reach are flagged whatever the bot's pace; refused
        // only where the mode acts.
        EXPECT_GT((*reach)["fairplay"]["reach"].get<int>(), 0);
        EXPECT_EQ(refused(j, "reach") > 0, c.refuses) << j["fairplay"].dump();
        // The speed cheater is judged by what it really walked.
        if (m.speed_fast_seconds >= kFastSecondsShown) {
            EXPECT_GT((*speed)["fairplay"]["speed"].get<int>(), 0) << m.speed_fast_seconds << " fast seconds";
            EXPECT_EQ(refused(j, "speed") > 0, c.refuses) << j["fairplay"].dump();
        } else {
            std::printf("speed0 walked too fast in only %d seconds of its own (a slow machine): not judged\n",
                        m.speed_fast_seconds);
        }
        // The flier is judged by flight alone (when it is flagged depends on
        // the ground it hovers over: the rules' own tests pin it down).
        for (const char* other : {"sight", "aim", "rate", "speed", "out_of_world", "reach"})
            EXPECT_EQ((*fly)["fairplay"][other], 0) << other;
        for (int i = 3; i < 7; ++i) {
            const json* h = player_named(j, "honest" + std::to_string(i));
            ASSERT_NE(h, nullptr) << i;
            EXPECT_EQ((*h)["fairplay"]["score"], 0) << "honest" << i << ": " << (*h)["fairplay"].dump();
        }
    }
    enet_deinitialize();
}
