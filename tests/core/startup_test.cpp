/*
 * Runs start_server and init_server in a temporary program folder and checks the return code, the
 * network and game state left behind, and the texts printed. The fixture's language file words
 * each text as T and its id, so shown_ids can turn captured output into a list of numbers that
 * gives the order of events. A test prepares files and configuration first, then calls start,
 * which loads the language, points the network settings at this machine and captures the output.
 * deinit_server ends each run, including failed ones.
 */
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/server.h"
#include "core/startup.h"
#include "platform/files.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_language.h"

namespace {

// The ids of the test language's texts in the order they were printed.
std::vector<int> shown_ids(const std::string& out) {
    // Framed texts: "\nT<id>\n", or "\nT<id> <arguments>\n".
    std::vector<int> ids;
    // The search resumes one character on, so the line break that closes one text can also open
    // the next: "\nT24\nT83\n" gives 24, then 83 from the break at position 4.
    for (size_t at = out.find("\nT"); at != std::string::npos; at = out.find("\nT", at + 1)) {
        size_t digits = at + 2;
        size_t end = digits;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
        // A T with no digit after it is ordinary output, and a number that runs to the end of the
        // output lacks its closing line break; neither counts.
        if (end == digits || end == out.size()) continue;
        if (out[end] == ' ') end = out.find('\n', end);
        // The search for the line's end may have found nothing, so this is tested before out[end]
        // is read.
        if (end == std::string::npos || out[end] != '\n') continue;
        // The piece may still hold the arguments; stoi stops at the space, so "94 vxl/broken.vxl"
        // gives 94.
        ids.push_back(std::stoi(out.substr(digits, end - digits)));
    }
    return ids;
}

// ENetBuffer wants a pointer to non-const data, hence the cast; enet_crc32 only reads the bytes.
uint32_t crc_of(const std::string& bytes) {
    ENetBuffer b;
    b.data = const_cast<char*>(bytes.data());
    b.dataLength = bytes.size();
    return enet_crc32(&b, 1);
}

// A port of its own, and nothing that leaves the machine.
void keep_local(Config& c) {
    c.port = static_cast<uint16_t>(free_udp_port());
    std::snprintf(c.master_host, sizeof c.master_host, "127.0.0.1");
    c.master_port = static_cast<uint16_t>(free_udp_port());
    std::snprintf(c.address_host, sizeof c.address_host, "127.0.0.1");
    c.address_port = 9;
}

// Gives each test its own folder and a pipe as the console. The write end stays open and unused,
// so a read from the console would find neither a key nor the end of input.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.enter());
        ASSERT_TRUE(write_test_language(dir.path(), core_test_texts()));
        ASSERT_EQ(pipe(keys), 0);
        s->console.fd = keys[0];
        console_open(s->console);
        std::snprintf(s->program_folder, sizeof s->program_folder, "%s", dir.path().c_str());
    }
    void TearDown() override {
        // The server goes first, while the console descriptor it holds is still open.
        deinit_server(*s);
        close(keys[0]);
        close(keys[1]);
    }

    // start_server with its console output.
    int start(const StartParams& p, std::string& out) {
        // Loaded before the capture begins, so anything the loader prints stays out of the list of
        // texts.
        load_language(s->texts, "VxgLang", 0);
        // Overwrites only ports and hosts; a seed the test has put in the configuration is kept.
        keep_local(s->config);
        testing::internal::CaptureStdout();
        int r = start_server(*s, p);
        out = testing::internal::GetCapturedStdout();
        return r;
    }

    TempFolder dir;
    // Held by pointer so that a test can swap in a new server halfway.
    std::unique_ptr<Server> s = std::make_unique<Server>();
    // If SetUp stops before the pipe exists, TearDown still runs, and closing -1 merely fails.
    int keys[2] = {-1, -1};
};

TEST_F(Startup, GeneratesAMapOpensTheHostAndShowsItsTexts) {
    const std::string image = "client image bytes";
    dir.write("client.exe", image);
    std::string out;
    StartParams p;
    p.max_players = 40;
    ASSERT_EQ(start(p, out), 0);
    EXPECT_EQ(shown_ids(out), (std::vector<int>{24, 83, 76, 47}));
    EXPECT_STREQ(s->current_map_path, "vxl/lastgen.vxl");
    EXPECT_TRUE(platform_folder_exists("vxl"));
    ASSERT_NE(s->net.host, nullptr);
    // 40 players were asked for; the host's peer count and the stored limit both come out as 32.
    EXPECT_EQ(s->net.host->peerCount, 32u);
    EXPECT_EQ(s->net.host->channelLimit, 1u);
    EXPECT_EQ(s->net.host->address.port, s->config.port);
    EXPECT_EQ(s->net.client_checksum, crc_of(image));
    EXPECT_EQ(s->net.max_players, 32u);
    EXPECT_EQ(s->game.game_mode, 0);
}

TEST_F(Startup, MapFileThatIsNoMapIsRefusedAndANewOneGenerated) {
    dir.write("client.exe", "x");
    dir.write("vxl/broken.vxl", std::string(1000, '\x7f'));
    // The path is set beside the open file, because text 94 has to name the refused map. After the
    // start it names the generated one instead.
    std::snprintf(s->current_map_path, sizeof s->current_map_path, "vxl/broken.vxl");
    StartParams p;
    p.map_file = std::fopen("vxl/broken.vxl", "rb");
    ASSERT_NE(p.map_file, nullptr);
    std::string out;
    ASSERT_EQ(start(p, out), 0);
    // 94 reports the refusal; the other four are the same as in a start without a map file.
    EXPECT_EQ(shown_ids(out), (std::vector<int>{94, 24, 83, 76, 47}));
    EXPECT_NE(out.find("\nT94 vxl/broken.vxl\n"), std::string::npos);
    EXPECT_STREQ(s->current_map_path, "vxl/lastgen.vxl");
    EXPECT_EQ(dir.read("vxl/broken.vxl"), std::string(1000, '\x7f'));  // left as it was
}

// The generated map cannot be saved: it is played from memory, and no other
// file is loaded in its place.
TEST_F(Startup, GeneratedMapThatCannotBeSavedIsPlayedUnsaved) {
    dir.write("client.exe", "x");
    ASSERT_EQ(platform_create_folder("vxl"), 0);
    // A folder under the map's name makes opening it for writing fail, whatever rights the test
    // runs with.
    ASSERT_EQ(platform_create_folder("vxl/lastgen.vxl"), 0);
    s->config.has_seed = 1;
    s->config.seed = 77;
    std::string out;
    testing::internal::CaptureStderr();
    ASSERT_EQ(start(StartParams{}, out), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown_ids(out), (std::vector<int>{24, 83, 76, 47}));
    EXPECT_NE(err.find("vxl/lastgen.vxl"), std::string::npos);

    // The same seed gives a reference world, so equal columns show that the map in play is the
    // generated one.
    auto fresh = std::make_unique<World>();
    map_generate(*fresh, 77);
    map_index_columns(*fresh);
    for (uint32_t column : {0u, 1000u, 131328u, 262143u}) {
        const uint8_t* a = column_data(s->world, column);
        const uint8_t* b = column_data(*fresh, column);
        // Sizes are compared first, since memcmp takes its length from one column and could read
        // past the end of a shorter one.
        ASSERT_EQ(column_size(a), column_size(b));
        EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>(column_size(a))), 0) << column;
    }
}

TEST_F(Startup, ConfiguredSeedMakesTheGeneratedMapRepeatable) {
    dir.write("client.exe", "x");
    s->config.has_seed = 1;
    s->config.seed = 1234;
    std::string out;
    ASSERT_EQ(start(StartParams{}, out), 0);
    // Kept in memory, because the second start writes to the same file.
    std::string first = dir.read("vxl/lastgen.vxl");
    deinit_server(*s);
    // load_language finds its file relative to the working folder, so that must be the test's
    // folder again before the next start.
    ASSERT_TRUE(dir.enter());
    s = std::make_unique<Server>();
    // The seed lives in the server's configuration, so the new server has to be given it again.
    s->config.has_seed = 1;
    s->config.seed = 1234;
    std::snprintf(s->program_folder, sizeof s->program_folder, "%s", dir.path().c_str());
    ASSERT_EQ(start(StartParams{}, out), 0);
    // Two empty reads would also compare equal below and prove nothing.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(dir.read("vxl/lastgen.vxl"), first);
}

TEST_F(Startup, EmptyClientImageStillHasItsChecksum) {
    dir.write("client.exe", "");
    std::string out;
    StartParams p;
    // A flag other than 0 or 1: 7 comes out as game mode 1.
    p.mode_flag = 7;
    ASSERT_EQ(start(p, out), 0);
    // An empty file is a valid image with the checksum of no bytes, unlike a missing one, which
    // ends the start with -4.
    EXPECT_EQ(s->net.client_checksum, crc_of(""));
    EXPECT_EQ(s->game.game_mode, 1);
}

TEST_F(Startup, RegistrationThatCannotConnectGoesOn) {
    dir.write("client.exe", "x");
    std::string out;
    StartParams p;
    p.register_server = 1;
    ASSERT_EQ(start(p, out), 0);
    // 9, 18, 14 and 48 come from the failed registration. They stand between 83 and 76, and the
    // start still returns 0.
    EXPECT_EQ(shown_ids(out), (std::vector<int>{24, 83, 9, 18, 14, 48, 76, 47}));
    // The link stays and is serviced: a late connect would still carry the count reports.
    EXPECT_NE(s->master.host, nullptr);
    EXPECT_EQ(s->master.connected, 0);
}

TEST_F(Startup, FailuresShowTheirTextAndDoNotWaitWithoutATerminal) {
    struct Case {
        const char* name;
        void (*prepare)(TempFolder&);
        bool busy_port;
        int result;
        std::vector<int> texts;
    };
    // Both client image failures return -4, and only the text tells them apart: 92 for a missing
    // file, 11 for one that cannot be read, here because it is a folder. The busy port gives -3.
    // In all three, 24 comes first.
    const Case cases[] = {
        {"client.exe missing", [](TempFolder&) {}, false, -4, {24, 92}},
        {"client.exe unreadable", [](TempFolder& d) { ASSERT_EQ(platform_create_folder(d.file("client.exe").c_str()), 0); },
         false, -4, {24, 11}},
        {"port in use", [](TempFolder& d) { d.write("client.exe", "x"); }, true, -3, {24, 19}},
    };
    for (const Case& c : cases) {
        TempFolder other;
        std::snprintf(s->program_folder, sizeof s->program_folder, "%s", other.path().c_str());
        c.prepare(other);
        int blocker = -1;
        load_language(s->texts, "VxgLang", 0);
        keep_local(s->config);
        if (c.busy_port) {
            // ENet works over UDP, so a datagram socket bound to the configured port is enough to
            // keep the host from opening. It is closed only after start_server has returned.
            blocker = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(s->config.port);
            ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        testing::internal::CaptureStdout();
        int r = start_server(*s, StartParams{});
        std::string out = testing::internal::GetCapturedStdout();
        if (blocker >= 0) close(blocker);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(shown_ids(out), c.texts) << c.name;
        // The prompt is printed, yet no key is ever written to the pipe; that the test gets here
        // shows there was no wait.
        EXPECT_NE(out.find("Press any key"), std::string::npos) << c.name;
        EXPECT_EQ(s->net.host, nullptr) << c.name;
        deinit_server(*s);
        // The language file is in dir and not in the case's own folder, so the next round's load
        // needs dir as working folder.
        ASSERT_TRUE(dir.enter());
    }
}

// init_server with the configuration file: -1 for a failed start after the
// set-up from the file, -2 after the interactive one.
TEST_F(Startup, InitReportsWhichSetUpFailed) {
    struct Case {
        std::string config;
        const char* typed;
        int result;
        std::vector<int> texts;
    };
    // No case has a client.exe, so a start that is reached fails with 92, and the result tells
    // which set-up came before it. The empty list belongs to answers that run out, where
    // start_server prints nothing.
    const Case cases[] = {
        {"", "", -1, {24, 92}},
        {"interactive = 1\n", "gen\nctf\n4\nName\nn\n", -2, {24, 92}},
        // Input that ends before the last answer starts nothing.
        {"interactive = 1\n", "gen\nctf\n4\n", -2, {}},
        // A file the parser gives up on is said to be unread, and its
        // settings (here: interactive) do not apply.
        {"interactive = 1\nthis line has no equals sign\n", "", -1, {96, 24, 92}},
        {"interactive = 1\nname = " + std::string(1500, 'x') + "\n", "", -1, {96, 24, 92}},
    };
    for (const Case& c : cases) {
        dir.write("server_config.ini", std::string("[server]\n") + c.config);
        auto server = std::make_unique<Server>();
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(write(in[1], c.typed, std::strlen(c.typed)), static_cast<ssize_t>(std::strlen(c.typed)));
        // With the write end closed, the console reaches the end of input after the typed answers
        // instead of waiting for more.
        close(in[1]);
        server->console.fd = in[0];
        std::snprintf(server->program_folder, sizeof server->program_folder, "%s", dir.path().c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = init_server(*server, 1);
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << c.config << c.typed;
        EXPECT_EQ(shown_ids(out), c.texts) << c.config << c.typed;
        deinit_server(*server);
        close(in[0]);
    }
}

TEST_F(Startup, DeinitAfterAFailedStartReleasesOnlyWhatExists) {
    deinit_server(*s);  // nothing was started
    // A second call must do no harm: TearDown calls deinit_server again after tests that already
    // did.
    deinit_server(*s);
    EXPECT_EQ(s->net.host, nullptr);
    EXPECT_EQ(s->enet_up, 0);
}

TEST(ClientImage, ChecksumOfTheWholeFile) {
    TempFolder dir;
    std::string big(300000, '\0');
    // The values repeat only every 256 bytes (i = 37 gives 259, stored as 3), so bytes lost or
    // moved inside a block show up in the checksum.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    dir.write("c.exe", big);
    uint32_t crc = 0;
    ASSERT_EQ(client_image_checksum(dir.file("c.exe").c_str(), crc), 0);
    EXPECT_EQ(crc, crc_of(big));
    EXPECT_EQ(client_image_checksum(dir.file("none.exe").c_str(), crc), -1);
    // A folder exists but cannot be read as a file, which gets a code of its own, apart from the
    // -1 for a missing file.
    EXPECT_EQ(client_image_checksum(dir.path().c_str(), crc), -2);
}

}  // namespace
