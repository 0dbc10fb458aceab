// Operators' tools against the real program: a credential made at the
// console logs in by chat and over the HTTP API, wrong ones are refused and
// then held off, and timed and range bans refuse a connection until lifted.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "client/client.h"
#include "world/map_file.h"
#include "world/world.h"
#include "client/http_client.h"
#include "support/server_process.h"
#include "support/server_text.h"

namespace {

using json = nlohmann::json;
// Drives a real server from three sides, with typed console lines, game clients and HTTP requests,
// and checks what each side shows of the others' actions. A test gets its options from the
// fixture, starts the server and joins players in a fixed order, since later commands name them by
// id. The server is a separate process, so a step waits for its output line, message or reply
// before the next one relies on it. Most expected wording is looked up by number through text_of
// instead of being spelled out.
constexpr int kWait = kTestDeadlineMs;

class OperatorsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    // Picks a port on each call and remembers it in status_port_, so call it once per test and
    // before building an HttpClient. A second call could leave status_port_ different from the
    // port the running server was given.
    ServerOptions options() {
        status_port_ = free_tcp_port();
        ServerOptions o;
        o.config = {{"statusport", std::to_string(status_port_)}, {"seed", "31"}};
        return o;
    }
    // The ASSERT macros need a void function and leave only this helper when they fail. Waiting
    // for text 83 keeps the test's first step from running ahead of the server's start.
    void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.wait_for_output(text_of(server, 83), kWait)) << server.read_stdout();
    }
    // Uses EXPECT because gtest's ASSERT macros do not compile in a function that returns a value;
    // a failed step is recorded and the client is still returned. It waits for a spawn message
    // before returning, so joins made one after another stay in order.
    static std::unique_ptr<GameClient> join(ServerProcess& server, const char* name, int team = 0) {
        auto c = std::make_unique<GameClient>();
        EXPECT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        EXPECT_NE(c->wait_for(kMsgGameState, kWait), nullptr);
        EXPECT_TRUE(c->send_join(team, 0, name));
        EXPECT_NE(c->wait_for(kMsgPlayerSpawn, kWait), nullptr);
        return c;
    }
    // The refusal a new connection gets: 0 when it is admitted.
    static uint32_t refusal(ServerProcess& server) {
        GameClient c;
        if (c.connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait)) {
            // A refusal comes as a disconnect right after the connection.
            for (int waited = 0; waited < kWait; waited += 200) {
                // The two waits of 100 ms make up the 200 ms counted per round. Both outcomes are
                // polled in turn because either may come after a successful connect.
                if (c.wait_for_disconnect(100)) return c.disconnect_data();
                if (c.wait_for(kMsgGameState, 100) != nullptr) {
                    c.disconnect(500);
                    return 0;
                }
            }
            // Callers expect 0 or 98, so 1 fails their check either way.
            return 1;  // neither
        }
        // The connect itself failed, but a refusal code may still be on its way, so wait for the
        // disconnect before reading it.
        c.wait_for_disconnect(kWait);
        return c.disconnect_data();
    }
    // "login add <name>" typed at the console; the secret it shows.
    static std::string make_credential(ServerProcess& server, const std::string& name) {
        // With an empty second argument the text ends where the secret would begin, so it serves
        // as the search key. If the head is found at 100 and is 30 long, the secret runs from 130
        // up to the line's end. This needs text 150 to have the secret last.
        const std::string head = text_of(server, 150, name.c_str(), "");
        EXPECT_TRUE(server.type_line("login add " + name));
        EXPECT_TRUE(server.wait_for_output(head, kWait)) << server.read_stdout();
        const std::string out = server.read_stdout();
        const size_t at = out.find(head) + head.size();
        return out.substr(at, out.find('\n', at) - at);
    }

    int status_port_ = 0;
};

TEST_F(OperatorsE2E, ACredentialLogsInByChatAndOverHttpAndWrongOnesAreHeldOff) {
    ServerProcess server(options());
    start(server);
    HttpClient http(status_port_);
    const std::string status_body = R"({"line": "status"})";
    // No credential yet: no API.
    auto off = http.send("POST", "/api/console", {"Authorization: Bearer x"}, status_body);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->status, 404);

    const std::string secret = make_credential(server, "ops");
    ASSERT_GE(secret.size(), 22u);
    // The stored credential must not contain the secret as it was shown.
    EXPECT_EQ(server.read_file("admins.txt").find(secret), std::string::npos);

    // Alpha joins first and takes id 0, Bravo takes id 1; the player list and "kick 1" below
    // depend on this order.
    auto alpha = join(server, "Alpha", 0);
    auto bravo = join(server, "Bravo", 1);
    // Drops the chat and other messages Bravo already has, so that whatever chat he gets next can
    // only come after the login line.
    bravo->clear_received();
    ASSERT_TRUE(alpha->send_chat(1, ("/login " + secret).c_str()));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 38, "Alpha"), kWait)) << server.read_stdout();
    EXPECT_TRUE(server.wait_for_output(text_of(server, 158, "ops", "127.0.0.1"), kWait));
    ChatMessageMsg relayed;
    EXPECT_FALSE(bravo->wait_for(relayed, 500));  // nobody else sees the line
    // The secret was sent as a chat line, so the log must be checked for it as well.
    EXPECT_EQ(server.read_log().find(secret), std::string::npos);

    // Over HTTP, from 127.0.0.1: the console's own text comes back.
    auto done = http.send("POST", "/api/console", {"Authorization: Bearer " + secret}, status_body);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_FALSE(done->has_header("Set-Cookie"));
    EXPECT_FALSE(done->has_header("Access-Control-Allow-Origin"));
    // With exceptions turned off, bad JSON gives a discarded value, which the is_object check
    // turns into a failure that prints the body.
    const json reply = json::parse(done->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << done->body;
    const std::string output = reply.value("output", "");
    EXPECT_NE(output.find(text_of(server, 109, "ctf")), std::string::npos) << output;
    EXPECT_NE(output.find("Alpha"), std::string::npos) << output;
    EXPECT_TRUE(server.wait_for_output(text_of(server, 159, "ops", "127.0.0.1: status"), kWait));

    auto players = http.send("GET", "/api/players", {"Authorization: Bearer " + secret});
    ASSERT_TRUE(players);
    ASSERT_EQ(players->status, 200);
    const json list = json::parse(players->body, nullptr, false);
    ASSERT_TRUE(list.is_object()) << players->body;
    ASSERT_EQ(list["players"].size(), 2u);
    EXPECT_EQ(list["players"][0]["address"], "127.0.0.1");
    // Alpha is an admin here through his chat login; the HTTP requests carry their own credential
    // and log no player in.
    EXPECT_EQ(list["players"][0]["admin"], true);

    // A bad body is refused before it reaches the game.
    auto big = http.send("POST", "/api/console", {"Authorization: Bearer " + secret},
                         R"({"line": ")" + std::string(5000, 'a') + "\"}");
    ASSERT_TRUE(big);
    // The body is well-formed JSON with a line of 5000 letters, so its size is what gets it
    // refused.
    EXPECT_EQ(big->status, 413);
    auto junk = http.send("POST", "/api/console", {"Authorization: Bearer " + secret}, "kick 0");
    ASSERT_TRUE(junk);
    // "kick 0" would be a valid console line, but the body has to be JSON, so it is not run and
    // Alpha stays.
    EXPECT_EQ(junk->status, 400);

    // Asking without any secret (as the status page does to learn whether the
    // API is on) guesses nothing: 401 each time, and no lock-out follows.
    HttpClient page(status_port_, "127.0.0.3");
    // Twelve requests are two more than the ten wrong secrets that hold an address off below, so
    // counting these as guesses would make the request after the loop fail.
    for (int i = 0; i < 12; ++i) {
        auto r = page.send("GET", "/api/players");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << i;
    }
    auto after = page.send("GET", "/api/players", {"Authorization: Bearer " + secret});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);

    // Ten wrong secrets from 127.0.0.2: 401 each, then 429 even for the right one.
    HttpClient stranger(status_port_, "127.0.0.2");
    for (int i = 0; i < 10; ++i) {
        auto r = stranger.send("POST", "/api/console", {"Authorization: Bearer wrong" + std::to_string(i)},
                               status_body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << i;
    }
    auto held = stranger.send("POST", "/api/console", {"Authorization: Bearer " + secret}, status_body);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429);
    auto other = http.send("GET", "/api/players", {"Authorization: Bearer " + secret});  // other addresses go on
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);

    // The API's console line acts like the console's.
    auto kick = http.send("POST", "/api/console", {"Authorization: Bearer " + secret}, R"({"line": "kick 1"})");
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->status, 200);
    EXPECT_NE(json::parse(kick->body, nullptr, false).value("output", "").find(text_of(server, 40, "Bravo")),
              std::string::npos)
        << kick->body;
    EXPECT_TRUE(server.wait_for_output(text_of(server, 40, "Bravo"), kWait));  // the terminal sees it too
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(OperatorsE2E, TimedAndRangeBansRefuseWith98UntilTheyEndOrAreLifted) {
    ServerProcess server(options());
    start(server);
    auto alpha = join(server, "Alpha", 0);
    ASSERT_TRUE(server.type_line("ban 0 10s testing"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 163, "Alpha", "10s"), kWait)) << server.read_stdout();
    // Taken after the ban was announced, so it is no earlier than the ban's start; waiting until
    // 11 s after it passes the 10 s end by at least a second.
    const auto banned_at = std::chrono::steady_clock::now();
    EXPECT_NE(server.read_file("timedbans.txt").find("127.0.0.1\t"), std::string::npos);
    // A ban with an end belongs in timedbans.txt alone; the other list must stay empty.
    EXPECT_EQ(server.read_file("banlist.txt"), "");
    EXPECT_EQ(refusal(server), 98u);

    // After its end the address is admitted and the file forgets the ban.
    std::this_thread::sleep_until(banned_at + std::chrono::seconds(11));
    EXPECT_EQ(refusal(server), 0u);
    EXPECT_EQ(server.read_file("timedbans.txt").find("127.0.0.1"), std::string::npos);

    ASSERT_TRUE(server.type_line("ban 127.0.0.0/8 1h the whole range"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 163, "127.0.0.0/8", "1h"), kWait));
    EXPECT_EQ(refusal(server), 98u);
    ASSERT_TRUE(server.type_line("unban 127.0.0.0/8"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 167, "127.0.0.0/8"), kWait));
    EXPECT_EQ(refusal(server), 0u);

    // The ban removed Alpha, so id 0 is free again and goes to Quiet, which is the player "mute 0"
    // must hit.
    auto muted = join(server, "Quiet", 0);
    auto listener = join(server, "Ear", 1);
    ASSERT_TRUE(server.type_line("mute 0"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 171, "Quiet"), kWait));
    listener->clear_received();
    ASSERT_TRUE(muted->send_chat(1, "can you hear me"));
    ChatMessageMsg told;
    ASSERT_TRUE(muted->wait_for(told, kWait));
    EXPECT_EQ(std::string(told.text), text_of(server, 173));
    ChatMessageMsg heard;
    EXPECT_FALSE(listener->wait_for(heard, 500));
    // The same listener then receives a console line, which shows that the silence before came
    // from the mute and not from a dead connection.
    ASSERT_TRUE(server.type_line("say hello from the server"));
    ASSERT_TRUE(listener->wait_for(heard, kWait));
    EXPECT_EQ(std::string(heard.text), "hello from the server");
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// Three players vote for a map whose settings file switches the game to
// territory control: the change is scheduled like the console's, and a
// client joining after the reload gets the new mode's state.
TEST_F(OperatorsE2E, AMapVoteByThreePlayersChangesTheMapAndItsSettingsTheMode) {
    const std::string flat = ::testing::TempDir() + "vxg_ops_e2e_" + std::to_string(getpid()) + ".vxl";
    {
        // One value per column of the 512 by 512 map: the height 12 in the top byte and 0x406080
        // below it, together 0x0C406080.
        std::vector<uint32_t> heights(512 * 512, 12u << 24 | 0x406080u);
        auto world = std::make_unique<World>();
        map_build_from_heights(*world, heights.data());
        ASSERT_EQ(map_save(*world, flat.c_str()), 1);
    }
    ServerOptions o = options();
    // Both names use the same map data, so any difference in mode or team name after the change
    // comes from arena.ini.
    o.maps = {{flat, "flat.vxl"}, {flat, "arena.vxl"}};
    o.files = {{"vxl/arena.ini", "[server]\ngamemode = tc\nteam1name = Reds\n"}};
    o.config.push_back({"map", "flat"});
    o.config.push_back({"rotation", "flat, arena"});
    ServerProcess server(o);
    start(server);
    // The server loads arena.vxl well after this, so it must already have its own copy by the time
    // start returns.
    std::remove(flat.c_str());
    auto a = join(server, "Alpha", 0);
    auto b = join(server, "Bravo", 1);
    auto c = join(server, "Charlie", 0);

    ASSERT_TRUE(a->send_chat(1, "/votemap ../flat"));
    ChatMessageMsg refused;
    ASSERT_TRUE(a->wait_for(refused, kWait));
    EXPECT_EQ(std::string(refused.text), text_of(server, 180, "../flat"));
    ASSERT_TRUE(a->send_chat(1, "/nextmap"));
    ChatMessageMsg next;
    ASSERT_TRUE(a->wait_for(next, kWait));
    EXPECT_EQ(std::string(next.text), text_of(server, 176, "arena"));

    // Alpha never sends /y himself: his call and the two answers from Bravo and Charlie must be
    // enough to pass the vote.
    ASSERT_TRUE(a->send_chat(1, "/votemap arena"));
    ChatMessageMsg started;
    ASSERT_TRUE(b->wait_for(started, kWait));
    EXPECT_EQ(std::string(started.text), text_of(server, 179, "arena"));
    ASSERT_TRUE(b->send_chat(1, "/y"));
    ASSERT_TRUE(c->send_chat(1, "/y"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 42, "vxl/arena.vxl", 10), kWait)) << server.read_stdout();
    MapChangeMsg change;
    ASSERT_TRUE(a->wait_for(change, kWait));
    // The change is announced 10 seconds ahead, so wait for the reload's own line; a client
    // connecting earlier could still be given the old map's state.
    ASSERT_TRUE(server.wait_for_output(text_of(server, 46), kWait)) << server.read_stdout();

    GameClient late;
    ASSERT_TRUE(late.connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
    GameStateMsg state;
    ASSERT_TRUE(late.wait_for(state, kWait));
    // Mode 1 is the tc set in arena.ini. The state arrives on connecting, so the late client needs
    // no join request.
    EXPECT_EQ(state.game_mode, 1);
    // strnlen stops at the array's size, so a name that fills the field without a terminating zero
    // is still read within bounds.
    EXPECT_EQ(std::string(state.team_name[0], strnlen(state.team_name[0], sizeof state.team_name[0])), "Reds");
    ASSERT_TRUE(server.type_line("rotation"));
    EXPECT_TRUE(server.wait_for_output(text_of(server, 176, "flat"), kWait));  // the rotation goes on after arena
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
