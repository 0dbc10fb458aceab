// The real program in a folder of its own: start-up, an ENet connection to
// the game host, and the two clean ways to end it.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/server_process.h"

namespace {

// Connects a plain ENet client (range coder, checksum as connect data) and
// reports whether the game host answered.
// A connect attempt that times out (the server may still be making its
// map on a busy machine) is started again until the deadline.
bool host_answers(ServerProcess& server, uint32_t checksum) {
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (client == nullptr) return false;
    enet_host_compress_with_range_coder(client);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(server.port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
    bool connected = false;
    while (!connected && server.running() && std::chrono::steady_clock::now() < deadline) {
        ENetPeer* peer = enet_host_connect(client, &address, 1, checksum);
        if (peer == nullptr) break;
        bool ended = false;
        ENetEvent event;
        while (!connected && !ended && std::chrono::steady_clock::now() < deadline) {
            if (enet_host_service(client, &event, 100) <= 0) continue;
            if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) ended = true;
        }
        enet_peer_reset(peer);
        if (ended && event.data != 0) break;  // refused with a code: no point in asking again
    }
    enet_host_destroy(client);
    return connected;
}

// The start-up texts as the server's language file words them, each as the
// log line console_print makes of it.
std::vector<std::string> startup_log_lines(const std::string& folder) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return {};
    if (chdir(folder.c_str()) != 0) return {};
    Texts texts;
    load_language(texts, "VxgLang", 0);
    std::vector<std::string> lines;
    for (int id : {24, 83, 76, 47}) lines.push_back(std::string("[INFO] ") + get_text(texts, id) + "\n");
    free_language(texts);
    if (chdir(cwd) != 0) return {};
    return lines;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }

    void expect_clean_run(ServerProcess& server) {
        EXPECT_EQ(server.wait_exit(), 0);
        if (!std::filesystem::is_directory(server.folder() + "/languages"))
            GTEST_SKIP() << "the compiled language files are not built: start-up texts not checked";
        std::string log = server.read_log();
        size_t at = 0;
        for (const std::string& line : startup_log_lines(server.folder())) {
            size_t found = log.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "log:\n" << log;
            if (found != std::string::npos) at = found + line.size();
        }
    }
};

TEST_F(StartupTest, AnswersAnEnetClientAndEndsOnQuit) {
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.error();
    EXPECT_TRUE(host_answers(server, server.client_checksum())) << server.read_stderr();
    ASSERT_TRUE(server.type_line("quit"));
    expect_clean_run(server);
}

TEST_F(StartupTest, KeepsRunningAfterInputEndsAndStopsCleanlyOnSigterm) {
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.error();
    server.close_stdin();
    EXPECT_TRUE(host_answers(server, server.client_checksum()));
    EXPECT_TRUE(server.running());
    ASSERT_TRUE(server.send_signal(SIGTERM));
    expect_clean_run(server);
}

TEST_F(StartupTest, MissingClientImageFailsWithoutWaitingForAKey) {
    ServerOptions options;
    options.write_client = false;
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.error();
    // Standard input stays an open pipe: the key wait must not block on it.
    EXPECT_EQ(server.wait_exit(), 255);  // -1 from the set-up from the file
}

}  // namespace
