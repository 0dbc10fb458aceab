// Administration against the real program: console kick and ban typed on its
// standard input, the chat vote kick, and the master link and address query
// with the stand-in services.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/texts.h"
#include "support/server_text.h"
#include "platform/ipv4.h"
#include "support/address_standin.h"
#include "support/master_standin.h"
#include "support/server_process.h"

namespace {

constexpr int kWait = kTestDeadlineMs;
// An ignored connection gets nothing; the client notices when ENet gives up.
constexpr int kTimeoutWait = 90000;

// Each test runs the server as a process of its own and plays the clients inside the test program.
// Clients are locals of the test body, so they are gone before TearDown shuts ENet down.
class AdminE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    // Returns void because ASSERT needs it; a failure here ends only this function, and the
    // calling test goes on. Waiting for text 83 keeps clients from connecting before the server is
    // up.
    static void start(ServerProcess& server) {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.wait_for_output(text_of(server, 83), kWait)) << server.read_stdout();
    }

    // A catalogue text as the server's language file words it.

    // Short pumps, so that the client's ENet retransmits and notices the
    // silence (one long service call would only sleep).
    static bool wait_for_timeout(GameClient& c) {
        // At most 450 rounds of 200 ms, and fewer when the disconnect comes earlier.
        for (int waited = 0; waited < kTimeoutWait; waited += 200)
            if (c.wait_for_disconnect(200)) return true;
        return false;
    }

    // A client that has the map and the game state and has joined a team.
    static std::unique_ptr<GameClient> join(ServerProcess& server, const char* name, int team = 0) {
        // Checks use EXPECT because ASSERT cannot leave a function that returns a value. The join
        // is sent only after the game state has arrived, and the wait for a spawn shows that the
        // server has taken it.
        auto c = std::make_unique<GameClient>();
        EXPECT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        EXPECT_NE(c->wait_for(kMsgGameState, kWait), nullptr);
        EXPECT_TRUE(c->send_join(team, 0, name));
        EXPECT_NE(c->wait_for(kMsgPlayerSpawn, kWait), nullptr);
        return c;
    }
};

TEST_F(AdminE2E, ConsoleKickLocksTheAddressOutUntilTheNextKick) {
    ServerProcess server;
    start(server);
    auto alpha = join(server, "Alpha");
    ASSERT_EQ(alpha->own_id(), 0);

    // The number may be written in hexadecimal and words may follow it: this still means slot 0,
    // Alpha's.
    ASSERT_TRUE(server.type_line("kick 0x0 now"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 40, "Alpha"), kWait)) << server.read_stdout();

    // The same address again: no slot, no refusal; the client is left until it gives up.
    GameClient again;
    // The connection itself succeeds, as ENet answers it below the game; being ignored shows only
    // later, when no map start arrives.
    ASSERT_TRUE(again.connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
    ASSERT_TRUE(wait_for_timeout(again)) << server.read_stdout();
    // Zero means that no reason was sent: the client gave up by itself, whereas a banned one is
    // told 98.
    EXPECT_EQ(again.disconnect_data(), 0u);
    EXPECT_EQ(again.count(kMsgMapStart), 0u);

    ASSERT_TRUE(server.type_line("kick 0"));  // the slot is free now
    ASSERT_TRUE(server.wait_for_output(text_of(server, 35), kWait));
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(AdminE2E, ConsoleBanWritesTheListAndTheReconnectIsRefusedWith98) {
    ServerProcess server;
    start(server);
    auto alpha = join(server, "Alpha");
    ASSERT_TRUE(server.type_line("ban 0"));
    ASSERT_TRUE(server.wait_for_output(text_of(server, 51, "Alpha"), kWait)) << server.read_stdout();
    // An entry begins with its line break and does not end with one, so the first ban leaves an
    // empty first line. The name follows the tab as a remark.
    EXPECT_EQ(server.read_file("banlist.txt"), "\n127.0.0.1\t# Alpha");

    GameClient again;
    // The result is not checked, because the refusal may arrive while the connection is still
    // being made; the disconnect code decides.
    again.connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait);
    ASSERT_TRUE(again.wait_for_disconnect(kWait));
    EXPECT_EQ(again.disconnect_data(), 98u);
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(AdminE2E, ChatVoteKickByThreeClients) {
    ServerProcess server;
    start(server);
    auto a = join(server, "Alpha", 0);
    auto b = join(server, "Bravo", 1);
    auto c = join(server, "Charlie", 0);
    // Ids follow the order of joining, so the 2 in the vote command below means Charlie.
    ASSERT_EQ(c->own_id(), 2);

    ASSERT_TRUE(a->send_chat(1, "/votekick 2"));
    ChatMessageMsg started;
    ASSERT_TRUE(b->wait_for(started, kWait));
    // 255 is none of the three clients' ids; the announcement comes from the server and not from a
    // player.
    EXPECT_EQ(started.player_id, 255);
    EXPECT_EQ(started.kind, 3);
    EXPECT_EQ(std::string(started.text), text_of(server, 90, "Charlie"));

    ASSERT_TRUE(b->send_chat(1, "/y"));
    ChatMessageMsg counted;
    // Drops what has already arrived, so that the next chat message is the one about Bravo's vote.
    b->clear_received();
    ASSERT_TRUE(b->wait_for(counted, kWait));
    EXPECT_NE(std::string(counted.text).find('1'), std::string::npos);
    // Starting the vote does not replace the starter's own answer. With Bravo's and Alpha's yes,
    // two of the three clients agree, and Charlie is removed without having voted.
    ASSERT_TRUE(a->send_chat(1, "/y"));
    PlayerNoticeMsg notice;
    ASSERT_TRUE(a->wait_for(notice, kWait));
    EXPECT_EQ(notice.player_id, 2);
    ASSERT_TRUE(server.wait_for_output(text_of(server, 40, "Charlie"), kWait)) << server.read_stdout();
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(AdminE2E, RegistersWithTheMasterReportsTheCountAndShowsThePublicAddress) {
    MasterStandIn master;
    ASSERT_TRUE(master.start());
    // The stated length, 11, is that of the address in the body.
    AddressStandIn service(AddressStandIn::Mode::Answer,
                           "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n203.0.113.7");
    ASSERT_TRUE(service.start());
    ServerOptions options;
    options.config = {{"register", "1"},
                      {"players", "20"},
                      {"masterport", std::to_string(master.port())},
                      {"addressport", std::to_string(service.port())},
                      {"addresspath", "/ip"}};
    ServerProcess server(options);
    start(server);
    const std::string shown = text_of(server, 73);  // the number follows the text
    // The text is fetched here without its number, so only the part before the colon is compared.
    ASSERT_TRUE(server.wait_for_output(shown.substr(0, shown.find(':')), kWait));
    // The address is printed as one unsigned number, so the same conversion is used to get the
    // expected digits.
    ASSERT_TRUE(server.wait_for_output(std::to_string(ipv4_from_text("203.0.113.7")), kWait)) << server.read_stdout();

    ASSERT_TRUE(master.wait_packets(1, kWait));
    EXPECT_EQ(master.connect_data(), std::vector<uint32_t>{28});
    const std::string name = "Razavo Vovu";
    // One byte for the player limit, 11 for the name and a closing zero make 13 bytes.
    std::vector<uint8_t> registration(name.size() + 2, 0);
    registration[0] = 20;
    std::memcpy(registration.data() + 1, name.data(), name.size());
    EXPECT_EQ(master.packets()[0], registration);
    ASSERT_TRUE(service.wait_requests(1, kWait));
    // rfind with start 0 looks only at the beginning, so this checks that the request starts with
    // that line.
    EXPECT_EQ(service.requests()[0].rfind("GET /ip HTTP/1.0\r\n", 0), 0u);

    auto alpha = join(server, "Alpha");
    ASSERT_TRUE(master.wait_packets(2, kWait));
    // The count report is a single byte, here 1 for Alpha.
    EXPECT_EQ(master.packets()[1], std::vector<uint8_t>{1});

    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_TRUE(master.wait_disconnects(1, kWait));  // the link ends cleanly at shut-down
}

// A master server that is missing or goes away leaves the game running.
TEST_F(AdminE2E, TheServerRunsOnWithoutItsMaster) {
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "goes away");
        MasterStandIn master;
        ASSERT_TRUE(master.start());
        const int port = missing ? free_udp_port() : master.port();
        ServerOptions options;
        options.config = {{"register", "1"}, {"masterport", std::to_string(port)}};
        ServerProcess server(options);
        start(server);
        if (missing) {
            ASSERT_TRUE(server.wait_for_output(text_of(server, 18), kWait)) << server.read_stdout();
        } else {
            // The first packet shows that the link is up. Dropping the clients earlier would test
            // a failed connection instead of a lost one.
            ASSERT_TRUE(master.wait_packets(1, kWait));
            master.drop_clients();
            ASSERT_TRUE(server.wait_for_output(text_of(server, 13), kWait)) << server.read_stdout();
        }
        // A new player can still join after the loss, which shows that the game goes on and not
        // only the process.
        auto alpha = join(server, "Alpha");
        EXPECT_EQ(alpha->own_id(), 0);
        ASSERT_TRUE(server.type_line("quit"));
        EXPECT_EQ(server.wait_exit(), 0);
    }
}

}  // namespace
