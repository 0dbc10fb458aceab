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
#include "support/deadline.h"
#include "support/server_process.h"

namespace {

const std::string kBot = std::string(VXG_BINARY_DIR) + "/tools/bot/vxg-bot";

template <class... A>
std::string text_of(const ServerProcess& server, int id, A... args) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(server.folder().c_str()) != 0) return {};
    Texts texts;
    load_language(texts, "VxgLang", 0);
    std::string text = get_text(texts, id, args...);
    free_language(texts);
    if (chdir(cwd) != 0) return {};
    return text;
}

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

TEST(BotChurnEndToEnd, BotsRejoinSendMalformedPacketsAndFollowAMapChange) {
    if (access(kBot.c_str(), X_OK) != 0) GTEST_SKIP() << kBot << " is not built (scripts/build builds it)";
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.error();
    const std::string out = server.folder() + "/bots.out";
    const std::string cmd = "'" + kBot + "' --client '" + server.folder() + "/client.exe' --port " +
                            std::to_string(server.port()) +
                            " --count 4 --play --seconds 25 --churn 3 --malformed 1 > '" + out + "' 2>&1";
    int status = -1;
    std::thread bots([&] { status = std::system(cmd.c_str()); });

    // Once all four are in, the map changes (it loads 10 s later).
    EXPECT_TRUE(server.wait_for_output(text_of(server, 52, 3, "127.0.0.1"), kTestDeadlineMs)) << server.read_stdout();
    EXPECT_TRUE(server.type_line("map reset"));
    bots.join();
    const std::string report = read_file(out);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;  // every bot joined, none failed

    EXPECT_GT(number_after(report, "churn:"), 0) << report;                 // rejoins
    EXPECT_GT(number_after(report, "without a word\\), "), 0) << report;  // map changes taken
    EXPECT_EQ(number_after(report, "map changes taken, "), 0) << report;    // connections lost
    EXPECT_GT(number_after(report, "malformed:"), 0) << report;             // packets sent
    EXPECT_EQ(report.find("FAILED"), std::string::npos) << report;

    // The server kicked nobody (the flood rule included) and ends cleanly.
    EXPECT_TRUE(server.type_line("stats"));
    EXPECT_TRUE(server.wait_for_output(text_of(server, 123, 0, 0), kTestDeadlineMs)) << server.read_stdout();
    EXPECT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0) << server.read_stderr();
}

}  // namespace
