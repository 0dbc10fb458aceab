// The shipped sample scripts in the real server, spoken to by the project's
// own client: the `scripts` setting loads them from scripts/ in the folder.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/client.h"
#include "support/server_process.h"

namespace {

constexpr int kWait = kTestDeadlineMs;

std::string sample(const char* name) {
    std::ifstream in(std::string(VXG_SOURCE_DIR) + "/dist/scripts/" + name + ".lua");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ScriptsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    static ServerOptions with_samples(const std::string& players, const std::string& more) {
        ServerOptions o;
        o.config = {{"scripts", "welcome, pm, ratio, protect, antispam, afk"}, {"players", players}};
        for (const char* n : {"welcome", "pm", "ratio", "protect", "antispam", "afk"})
            o.files.emplace_back(std::string("scripts/") + n + ".lua", sample(n));
        o.more_config = more;
        return o;
    }
    static void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.listening()) << server.read_stdout();
    }
    static std::unique_ptr<GameClient> join(ServerProcess& server, const char* name, int team,
                                            GameStateMsg* state = nullptr) {
        auto c = std::make_unique<GameClient>();
        EXPECT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        GameStateMsg gs;
        EXPECT_TRUE(c->wait_for(gs, kWait));
        if (state != nullptr) *state = gs;
        EXPECT_TRUE(c->send_join(team, 0, name));
        EXPECT_NE(c->wait_for(kMsgPlayerSpawn, kWait), nullptr);
        return c;
    }
    // The next chat line containing `part` (other lines before it are passed).
    static bool line_with(GameClient& c, const std::string& part, std::string* got = nullptr) {
        for (int waited = 0; waited < kWait; waited += 100) {
            ChatMessageMsg m;
            while (c.wait_for(m, 100)) {
                if (std::string(m.text).find(part) != std::string::npos) {
                    if (got != nullptr) *got = m.text;
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(ScriptsE2E, WelcomePmRatioProtectAndAntispam) {
    ServerProcess server(with_samples("8", "[script.antispam]\nlines = 3\nseconds = 30\nmute = 60\n"));
    start(server);
    GameStateMsg gs;
    auto a = join(server, "Alpha", 0, &gs);
    EXPECT_TRUE(line_with(*a, "Welcome, Alpha!"));
    auto b = join(server, "Bravo", 1);
    EXPECT_TRUE(line_with(*b, "Welcome, Bravo!"));

    // pm: the receiver gets it, the sender its echo, nobody else a word.
    ASSERT_TRUE(a->send_chat(1, "/pm 1 meet at the bridge"));
    EXPECT_TRUE(line_with(*b, "[pm from Alpha] meet at the bridge"));
    EXPECT_TRUE(line_with(*a, "[pm to Bravo] meet at the bridge"));
    ASSERT_TRUE(a->send_chat(1, "/pm 9 hello"));
    EXPECT_TRUE(line_with(*a, "No player with id 9"));

    // ratio, of oneself and of another.
    ASSERT_TRUE(b->send_chat(1, "/ratio"));
    EXPECT_TRUE(line_with(*b, "Bravo: 0 kills, 0 deaths, ratio 0.00"));
    ASSERT_TRUE(b->send_chat(1, "/ratio 0"));
    EXPECT_TRUE(line_with(*b, "Alpha: 0 kills"));

    // /help lists the scripts' commands.
    ASSERT_TRUE(b->send_chat(1, "/help"));
    EXPECT_TRUE(line_with(*b, "/pm pm <id> <text>"));

    // protect: a build on team 0's base is refused and taken back from the
    // builder's world; one far from both bases goes to everyone.
    const Vec3 base = gs.ctf.base[0];
    const int bx = static_cast<int>(base.x);
    const int by = static_cast<int>(base.y);
    const int bz = static_cast<int>(std::floor(base.z)) - 1;
    ASSERT_TRUE(a->send_tool(1));
    ASSERT_TRUE(a->send_block_action(0, bx, by, bz));
    EXPECT_TRUE(line_with(*a, "The bases are protected"));
    BlockActionMsg back;
    ASSERT_TRUE(a->wait_for(back, kWait));
    EXPECT_EQ(back.kind, 1);
    EXPECT_EQ(back.x, bx);
    EXPECT_EQ(back.y, by);
    EXPECT_EQ(back.z, bz);

    // antispam: the fourth line within 30 s mutes; the others never see it.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(a->send_chat(1, ("line " + std::to_string(i)).c_str()));
    EXPECT_TRUE(line_with(*b, "line 2"));
    ASSERT_TRUE(a->send_chat(1, "line 3"));
    EXPECT_TRUE(line_with(*a, "You are muted for 60 seconds"));
    ASSERT_TRUE(a->send_chat(1, "line 4"));
    EXPECT_TRUE(line_with(*a, "You are muted for"));
    ASSERT_TRUE(b->send_chat(1, "still relayed"));
    std::string got;
    EXPECT_TRUE(line_with(*b, "still relayed", &got));

    ASSERT_TRUE(server.type_line("scripts"));
    EXPECT_TRUE(server.wait_for_output("antispam", kWait));
    EXPECT_TRUE(server.running());
}

TEST_F(ScriptsE2E, AfkKicksAnIdlePlayerOnAFullServer) {
    ServerProcess server(with_samples("2", "[script.afk]\nminutes = 0.05\n"));
    start(server);
    auto a = join(server, "Alpha", 0);
    auto b = join(server, "Bravo", 1);
    // Checked every 10 s: idle for 3 s, kicked at the next check or the one
    // after. Both clients are served meanwhile, so neither times out.
    bool gone = false;
    for (int waited = 0; waited < kWait && !gone; waited += 200)
        gone = a->wait_for_disconnect(100) || b->wait_for_disconnect(100);
    EXPECT_TRUE(gone);
    // The kick resets the connection at once; the console keeps the reason.
    EXPECT_TRUE(server.wait_for_output("idle for 0.05 minutes on a full server", kWait)) << server.read_stdout();
    EXPECT_TRUE(server.running());
}

}  // namespace
