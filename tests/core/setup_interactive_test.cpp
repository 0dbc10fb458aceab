// Answers to the interactive set-up's questions, typed on the console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/server.h"
#include "support/temp_folder.h"

namespace {

struct Answers {
    int result;
    const char* map_path;
    bool map_file;
    int mode;
    uint32_t players;
    const char* name;
    int register_server;
};

Answers ask(const std::string& typed, const char* yes_no = "YyNn") {
    auto s = std::make_unique<Server>();
    std::memcpy(s->texts.yes_no, yes_no, 4);
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(in[1]);
    s->console.fd = in[0];
    console_open(s->console);
    StartParams p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = ask_start_params(*s, p);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    close(in[0]);
    static char path[260];
    std::memcpy(path, s->current_map_path, sizeof path);
    Answers a{r, path, p.map_file != nullptr, p.mode_flag, p.max_players, "", p.register_server};
    static char name[32];
    std::memcpy(name, p.server_name, sizeof name);
    a.name = name;
    if (p.map_file) std::fclose(p.map_file);
    return a;
}

class SetupInteractive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.enter());
        dir.write("vxl/arena.vxl", "m");
        dir.write("hills.vxl", "m");
        dir.write("vxl/hills.vxl", "m");
    }
    TempFolder dir;
};

TEST_F(SetupInteractive, AnswersAreTakenOrAskedAgain) {
    struct Case {
        const char* typed;
        Answers expected;
    };
    const Case cases[] = {
        // The map is looked for as given, then under vxl/.
        {"arena\nctf\n12\nMy Server 1\ny\n", {0, "vxl/arena.vxl", true, 0, 12, "My Server 1", 1}},
        {"hills\ntc\n1\nx\nNo\n", {0, "hills.vxl", true, 1, 1, "x", 0}},
        // gen, a mode asked twice, numbers out of range or no number, a
        // register answer that is no letter of the four.
        {"gen\nCTF\ntc\n0\n40\nabc\n7\nServer\nmaybe\nN\n", {0, "", false, 1, 7, "Server", 0}},
        // An unknown map is asked again; answers may stand on later lines or
        // share one (the map answer may hold spaces, the others are words).
        {"gen ctf\nnothere\n\n\ngen\n ctf 32\n\nname\nyes\n", {0, "", false, 0, 32, "name", 1}},
        // A name with no acceptable first character: the line goes, the
        // next one is read.
        {"gen\nctf\n3\n-bad\ngood\nn\n", {0, "", false, 0, 3, "good", 0}},
        // Names keep their first 31 characters; the rest is the next answer.
        {"gen\nctf\n3\n0123456789012345678901234567890123\nn\n", {0, "", false, 0, 3, "0123456789012345678901234567890", 0}},
    };
    for (const Case& c : cases) {
        Answers a = ask(c.typed);
        EXPECT_EQ(a.result, c.expected.result) << c.typed;
        EXPECT_STREQ(a.map_path, c.expected.map_path) << c.typed;
        EXPECT_EQ(a.map_file, c.expected.map_file) << c.typed;
        EXPECT_EQ(a.mode, c.expected.mode) << c.typed;
        EXPECT_EQ(a.players, c.expected.players) << c.typed;
        EXPECT_STREQ(a.name, c.expected.name) << c.typed;
        EXPECT_EQ(a.register_server, c.expected.register_server) << c.typed;
    }
}

TEST_F(SetupInteractive, LanguageLettersAnswerTheRegisterQuestion) {
    EXPECT_EQ(ask("gen\nctf\n3\nx\nyes\nja\n", "JjNn").register_server, 1);
    EXPECT_EQ(ask("gen\nctf\n3\nx\nY\nNein\n", "JjNn").register_server, 0);
}

TEST_F(SetupInteractive, InputThatEndsEarlyStartsNothing) {
    for (const char* typed : {"", "nothere\n", "gen\nctf\n", "gen\nctf\n0\n", "arena\nctf\n3\nname\nmaybe\n"})
        EXPECT_EQ(ask(typed).result, -1) << typed;
}

}  // namespace
