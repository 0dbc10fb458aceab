// The load tool's harder options against the real program: playing bots
// that leave and rejoin, one that sends malformed packets, and a map change
// in the middle, which every bot must follow with a new join.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core/texts.h"
#include "support/server_text.h"
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

const std::string kBot = std::string(VXG_BINARY_DIR) + "/tools/bot/vxg-bot";


std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The first number after `label` in `text`, or -1.
long number_after(const std::string& text, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + " ?([0-9]+)"))) return -1;
    return std::stol(m[1].str());
}

// Runs vxg-bot with `options` against the server; its report goes to `out`.
std::string bot_command(const ServerProcess& server, const std::string& options, const std::string& out) {
    return "'" + kBot + "' --client '" + server.folder() + "/client.exe' --port " + std::to_string(server.port()) +
           " --play --seconds 25 " + options + " > '" + out + "' 2>&1";
}

TEST(BotChurnEndToEnd, BotsRejoinSendMalformedPacketsAndFollowAMapChange) {
    if (access(kBot.c_str(), X_OK) != 0) GTEST_SKIP() << kBot << " is not built (scripts/build builds it)";
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.error();
    // Two steady bots (they are surely playing when the map changes), and
    // three that leave and rejoin every few seconds, one of them sending
    // malformed packets.
    const std::string steady_out = server.folder() + "/steady.out";
    const std::string churn_out = server.folder() + "/churn.out";
    const std::string steady_cmd = bot_command(server, "--count 2 --seed 1", steady_out);
    const std::string churn_cmd = bot_command(server, "--count 3 --seed 2 --churn 3 --malformed 1", churn_out);
    int steady_status = -1, churn_status = -1;
    std::thread steady([&] { steady_status = std::system(steady_cmd.c_str()); });
    std::thread churning([&] { churn_status = std::system(churn_cmd.c_str()); });

    // Once all five are in, the map changes (it loads 10 s later).
    EXPECT_TRUE(server.wait_for_output(text_of(server, 52, 4, "127.0.0.1"), kTestDeadlineMs)) << server.read_stdout();
    EXPECT_TRUE(server.type_line("map reset"));
    steady.join();
    churning.join();
    const std::string steady_report = read_file(steady_out);
    const std::string churn_report = read_file(churn_out);

    // Every bot joined and none failed (exit status 0).
    ASSERT_TRUE(WIFEXITED(steady_status)) << steady_report;
    EXPECT_EQ(WEXITSTATUS(steady_status), 0) << steady_report;
    ASSERT_TRUE(WIFEXITED(churn_status)) << churn_report;
    EXPECT_EQ(WEXITSTATUS(churn_status), 0) << churn_report;
    EXPECT_EQ(steady_report.find("FAILED"), std::string::npos) << steady_report;
    EXPECT_EQ(churn_report.find("FAILED"), std::string::npos) << churn_report;

    // Both steady bots took the new map and joined again.
    EXPECT_EQ(number_after(steady_report, "without a word\\), "), 2) << steady_report;
    EXPECT_GT(number_after(churn_report, "churn:"), 0) << churn_report;              // rejoins
    EXPECT_EQ(number_after(churn_report, "map changes taken, "), 0) << churn_report;  // connections lost
    EXPECT_GT(number_after(churn_report, "malformed:"), 0) << churn_report;           // packets sent

    // The server kicked nobody (the flood rule included) and ends cleanly.
    EXPECT_TRUE(server.type_line("stats"));
    EXPECT_TRUE(server.wait_for_output(text_of(server, 123, 0, 0), kTestDeadlineMs)) << server.read_stdout();
    EXPECT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0) << server.read_stderr();
}

}  // namespace
