// The operator's console: the line editor and every command, accepted and
// refused forms, through the same entry the main loop uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "admin/admin.h"
#include "admin/lists.h"
#include "admin/scan.h"
#include "core/main_loop.h"
#include "admin_test_support.h"
#include "net/fanout.h"
#include "platform/ipv4.h"

using admintest::AdminServer;
using nettest::Event;

namespace {

// Runs one line with standard output captured.
struct Typed {
    // What the command returned; -1 asks the caller to stop.
    int result;
    std::string out;
};
Typed run(Server& s, const char* line) {
    testing::internal::CaptureStdout();
    const int r = console_execute_line(s, line);
    return {r, testing::internal::GetCapturedStdout()};
}

// What a line did, in one word and a player id.
std::string outcome(AdminServer& a, const Typed& r) {
    // The checks go from the whole line to single slots, and the first changed slot in id order is
    // reported. It therefore needs a server on which just one command has run.
    if (r.result == -1) return "stop";
    if (r.out.find("T35") != std::string::npos) return "unknown";
    for (int id = 0; id < kMaxPlayers; ++id) {
        const Player& p = a.s->game.players[id];
        if (p.is_admin != 0) return "admin " + std::to_string(id);
        // A removed player's slot still has its peer here, which tells it apart from a slot that
        // was never filled.
        if (p.peer == nullptr) continue;
        const bool gone = p.in_use == 0;
        // Only a kick records the address as last kicked. A player who is gone without that record
        // was banned.
        if (gone && a.s->net.last_kicked_address == p.peer->address.host) return "kick " + std::to_string(id);
        if (gone) return "ban " + std::to_string(id);
    }
    return "nothing";
}

}  // namespace

TEST(Console, CommandsMatchTheirPatternsInOrder) {
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"kick 3", "kick 3"},
        {"kick 0x1f", "kick 31"},
        {"kick 010", "kick 8"},
        {"kick 3 now", "kick 3"},
        {"kick  +3", "kick 3"},
        {"kick 5", "unknown"},  // a free slot
        {"kick 32", "unknown"},
        {"kick -1", "unknown"},
        {"kick 4294967299", "unknown"},  // too big: not 3
        {"kick 18446744073709551619", "unknown"},     // 2^64 + 3: not 3 either
        {"ban 0x10000000000000008", "unknown"},      // 2^64 + 8
        {"admin -18446744073709551585", "unknown"},  // -(2^64 - 31)
        {"kick", "unknown"},
        {"kick x", "unknown"},
        {"ban 3", "ban 3"},
        {"ban 0X08", "ban 8"},
        {"ban 5", "unknown"},
        {"admin 31", "admin 31"},
        {"admin 5", "unknown"},
        {"quit", "stop"},
        {"exit", "stop"},
        {"quit ", "unknown"},
        {" quit", "unknown"},
        {"QUIT", "unknown"},
        {"map", "unknown"},
        {"fog 1 2", "unknown"},
        {"hello", "unknown"},
    };
    // Numbers follow C prefixes, so 0x1f is 31 and 010 is 8, and text after the number is ignored.
    // The plain words must match the whole line: "quit " with a space is unknown although "kick 3
    // now" works.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line gets a new server, because a kick or grant from an earlier line would be
        // reported again.
        AdminServer a;
        // These are the slots that valid lines name and that oversized numbers would hit if cut:
        // 4294967299 is 2^32 + 3 and would become 3 in 32 bits.
        a.add(3);
        a.add(8);
        a.add(31);
        EXPECT_EQ(outcome(a, run(*a.s, c.line)), c.expected);
    }
}

TEST(Console, BansAndAdminGrantsAreWrittenToTheLists) {
    AdminServer a;
    a.add(3, 0, "Alice");
    a.add(8, 1, "Bo\nb");
    a.add(12, 1, "Carol");
    run(*a.s, "ban 3");
    run(*a.s, "ban 8");
    run(*a.s, "admin 12");
    // Each entry begins with a newline instead of ending with one. The newline in the second name
    // is written as "?", so a name cannot start a line of its own in the list.
    EXPECT_EQ(a.dir.read("banlist.txt"), "\n10.0.0.4\t# Alice\n10.0.0.9\t# Bo?b");
    EXPECT_EQ(a.dir.read("adminlist.txt"), "\n10.0.0.13\t# Carol");
    EXPECT_EQ(a.s->game.players[12].is_admin, 1);
    EXPECT_EQ(a.s->net.last_kicked_address, 0u);  // a ban is no kick

    // Read back as written and as an editor on another system writes them.
    for (const char* eol : {"\n", "\r\n"}) {
        std::string text = a.dir.read("banlist.txt");
        std::string converted;
        // Only the line ends change; with "\r\n" the reader also meets a carriage return after
        // each entry.
        for (char ch : text) converted += ch == '\n' ? std::string(eol) : std::string(1, ch);
        a.dir.write("banlist2.txt", converted);
        EXPECT_TRUE(list_contains_address("banlist2.txt", nettest::ipv4(10, 0, 0, 4))) << eol;
        EXPECT_TRUE(list_contains_address("banlist2.txt", nettest::ipv4(10, 0, 0, 9))) << eol;
        EXPECT_FALSE(list_contains_address("banlist2.txt", nettest::ipv4(10, 0, 0, 13))) << eol;
    }
}

// An admin list that cannot be written still makes the player admin.
TEST(Console, AdminWithoutAWritableListStillGrants) {
    AdminServer a;
    a.add(2);
    a.s->net.admin_list = "no/such/folder/adminlist.txt";
    run(*a.s, "admin 2");
    EXPECT_EQ(a.s->game.players[2].is_admin, 1);
}

TEST(Console, MapSchedulesTheReloadAndTellsEveryone) {
    AdminServer a;
    // One byte is no valid map, so the command is shown to check only that the file exists; its
    // contents matter at the reload.
    a.dir.write("arena.vxl", "x");
    std::filesystem::create_directories(a.dir.file("vxl"));
    a.dir.write("vxl/arena.vxl", "x");
    std::snprintf(a.s->current_map_path, sizeof a.s->current_map_path, "vxl/lastgen.vxl");
    a.s->last_second = 1000;

    Typed r = run(*a.s, "map nothere");
    // A missing file changes neither the path nor the schedule, and no client is told.
    EXPECT_NE(r.out.find("\nT37\n"), std::string::npos) << r.out;
    EXPECT_EQ(a.s->scheduled_reload, 0);
    EXPECT_TRUE(a.rec->sends().empty());
    EXPECT_STREQ(a.s->current_map_path, "vxl/lastgen.vxl");

    r = run(*a.s, "map arena");
    EXPECT_NE(r.out.find("\nT42 arena.vxl 10\n"), std::string::npos) << r.out;
    // The name as typed plus ".vxl" is used when that file exists; the copy in the vxl folder is
    // not chosen. The reload time is the server's last second plus ten: 1000 + 10.
    EXPECT_STREQ(a.s->current_map_path, "arena.vxl");
    EXPECT_EQ(a.s->scheduled_reload, 1010);
    ASSERT_EQ(a.rec->sends().size(), 1u);
    const Event e = a.rec->sends()[0];
    EXPECT_EQ(e.receiver, kAllConnected);
    // The length 3 is given because the prefix contains a zero byte, at which a plain C string
    // would end.
    const std::string expected = std::string("\x1e\x0a\x00", 3) + "arena.vxl" + std::string(1, '\0');
    EXPECT_EQ(std::string(e.bytes.begin(), e.bytes.end()), expected);
    EXPECT_NE(e.flags & kReliable, 0u);

    // A second map command before the reload replaces path and schedule.
    a.s->last_second = 1004;
    run(*a.s, "map vxl/arena");
    EXPECT_STREQ(a.s->current_map_path, "vxl/arena.vxl");
    EXPECT_EQ(a.s->scheduled_reload, 1014);

    a.s->last_second = 1006;
    a.rec->clear();
    // "reset" keeps the current path and starts the ten seconds again from the present second:
    // 1006 + 10.
    r = run(*a.s, "map reset");
    EXPECT_NE(r.out.find("\nT42 vxl/arena.vxl 10\n"), std::string::npos) << r.out;
    EXPECT_EQ(a.s->scheduled_reload, 1016);
    ASSERT_EQ(a.rec->sends().size(), 1u);
    // Three leading bytes, the path and its closing zero, as in the message compared in full
    // above.
    EXPECT_EQ(a.rec->sends()[0].bytes.size(), 4u + std::strlen("vxl/arena.vxl"));
}

// The reload runs at the tenth second after the command; a file that has
// gone by then is tried again every second.
TEST(Console, MapReloadComesTenSecondsLaterAndIsRetried) {
    AdminServer a;
    struct Calendar {
        int64_t now = 1700000000;
    } cal;
    // The calendar is local to this test and drives run_frame, which takes its seconds from the
    // server's clock.
    a.s->clock.source.ctx = &cal;
    a.s->clock.source.calendar = [](void* c) { return static_cast<Calendar*>(c)->now; };
    install_mode_hooks(a.s->game, 0);
    a.s->last_second = cal.now;
    const int64_t start = cal.now;
    a.dir.write("arena.vxl", "x");
    run(*a.s, "map arena");
    // The command has already accepted the file, so it is the reload that finds it missing.
    std::filesystem::remove(a.dir.file("arena.vxl"));

    std::string seen;
    // Seconds 1 and 9 show that nothing happens early. From 10 on every frame reports the missing
    // file once more.
    for (int64_t second : {1, 9, 10, 11, 12}) {
        cal.now = start + second;
        testing::internal::CaptureStdout();
        run_frame(*a.s);
        if (testing::internal::GetCapturedStdout().find("\nT20\n") != std::string::npos) seen += std::to_string(second) + " ";
    }
    EXPECT_EQ(seen, "10 11 12 ");
    // A failed reload leaves the scheduled time in place, and being past that time is what makes
    // each later second try again.
    EXPECT_EQ(a.s->scheduled_reload, start + 10);
}

TEST(Console, FogSetsTheColourAndSendsItToEveryClient) {
    struct Case {
        const char* line;
        uint8_t r, g, b;
    } cases[] = {
        {"fog 255 0 0", 255, 0, 0},
        {"fog 300 0 0", 44, 0, 0},
        {"fog 0x10 010 -1", 16, 8, 255},
        {"fog 18446744073709551660 0 0", 44, 0, 0},  // 2^64 + 44: still its low 8 bits
    };
    // Unlike slot numbers, colour values are not refused when too large: the low 8 bits are kept.
    // 300 - 256 is 44, -1 becomes 255 and octal 010 is 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AdminServer a;
        Typed r = run(*a.s, c.line);
        char shown[64];
        std::snprintf(shown, sizeof shown, "\nT23 %d %d %d\n", c.r, c.g, c.b);
        EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
        // The colour is stored and sent as blue, green, red, while the command and its reply use
        // red, green, blue.
        EXPECT_EQ(a.s->config.fog[0], c.b);
        EXPECT_EQ(a.s->config.fog[1], c.g);
        EXPECT_EQ(a.s->config.fog[2], c.r);
        ASSERT_EQ(a.rec->sends().size(), 1u);
        const Event e = a.rec->sends()[0];
        EXPECT_EQ(e.receiver, kAllConnected);
        EXPECT_EQ(e.bytes, (std::vector<uint8_t>{24, 0, c.b, c.g, c.r}));
        EXPECT_NE(e.flags & kReliable, 0u);
    }
}

TEST(Console, HelpListsTheCommandsAndStatusTheSlots) {
    AdminServer a;
    Typed r = run(*a.s, "help");
    for (int id = 100; id <= 108; ++id) EXPECT_NE(r.out.find("T" + std::to_string(id)), std::string::npos) << id;
    EXPECT_EQ(r.out.find("T35"), std::string::npos);

    r = run(*a.s, "status");
    // With no player present a text of its own takes the place of the table.
    EXPECT_NE(r.out.find("T114"), std::string::npos) << r.out;  // nobody there

    a.add(4, 1, "Dave").is_admin = 1;
    a.s->game.players[4].score = 7;
    a.s->game.team_score[1] = 2;
    // A player without a team gets "-" in the team column, and the escape byte in the name is
    // shown as "?", so that it cannot control the terminal.
    a.add(9, -1, "Eve\x1b");
    r = run(*a.s, "status");
    EXPECT_NE(r.out.find("T109 ctf"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("T110 Team 2 2"), std::string::npos) << r.out;
    // Two players are present, in 32 slots.
    EXPECT_NE(r.out.find("T111 2 32"), std::string::npos) << r.out;
    // The whole row is compared, so the column widths count as well. The closing T113 appears
    // because this player is an admin, and the 7 before it is the score set above.
    EXPECT_NE(r.out.find(" 4  Dave             Team 2     10.0.0.5             0       7  T113"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" 9  Eve?             -          10.0.0.10"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("T114"), std::string::npos);
}

// A reply buffer takes exactly what the terminal shows; meanwhile the
// terminal shows only the texts the log takes (here the kick's); a full
// buffer is cut, never overrun.
TEST(Console, CapturedOutputIsWhatTheTerminalShows) {
    AdminServer a;
    a.add(4, 1, "Dave");
    std::string shown = run(*a.s, "status").out;
    shown += run(*a.s, "kick 4").out;
    // The kick emptied slot 4. Filling it again gives the captured run the same starting state as
    // the run on the terminal.
    a.add(4, 1, "Dave");

    char buffer[4096];
    testing::internal::CaptureStdout();
    console_output_begin_capture(a.s->out, buffer, sizeof buffer);
    console_execute_line(*a.s, "status");
    console_execute_line(*a.s, "kick 4");
    console_output_end_capture(a.s->out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n");  // the kick's text, empty in this language
    // The buffer holds the output of both commands, while the terminal got only the two line
    // breaks compared above.
    EXPECT_EQ(std::string(buffer), shown);
    EXPECT_NE(shown.find("T109"), std::string::npos);

    char small[8];
    console_output_begin_capture(a.s->out, small, sizeof small);
    console_execute_line(*a.s, "status");
    console_output_end_capture(a.s->out);
    // Seven characters and the closing zero fill the eight bytes.
    EXPECT_EQ(std::string(small), shown.substr(0, 7));
}

// Keys as the main loop hands them over, from a pipe.
class LineEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(fds), 0);
        // The read end of the pipe takes the keyboard's place, and it has to be set before the
        // console is opened.
        a.s->console.fd = fds[0];
        console_open(a.s->console);
    }
    void TearDown() override {
        close(fds[0]);
        close(fds[1]);
    }
    // Feeds bytes and hands every resulting key to the handler.
    int type(const std::string& bytes) {
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Only the result of the last key is returned, so a line meant to stop the console must
        // come last in its input. With no key waiting the result is 0.
        int last = 0;
        while (console_key_waiting(a.s->console)) last = console_handle_key(*a.s);
        return last;
    }
    AdminServer a;
    int fds[2] = {-1, -1};
};

TEST_F(LineEditor, BackspaceCodeZeroAndTheLengthLimit) {
    testing::internal::CaptureStdout();
    type(std::string("\b\bab", 4));
    EXPECT_STREQ(a.s->admin.command_line, "ab");  // backspace on an empty line did nothing
    // The length is given because of the zero byte inside. Had code 0 been stored, the backspace
    // would have removed it and left the c in the line.
    type(std::string("c\0\bd", 4));
    EXPECT_STREQ(a.s->admin.command_line, "abd");  // code 0 dropped, c removed
    type(std::string(70, 'x'));
    EXPECT_EQ(std::strlen(a.s->admin.command_line), 63u);  // the 64th key and later are dropped
    // "abd" and 60 more characters make 63, so ten of the 70 typed are lost.
    EXPECT_EQ(std::string(a.s->admin.command_line), "abd" + std::string(60, 'x'));
    type("\n");
    EXPECT_STREQ(a.s->admin.command_line, "");  // executed and emptied
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nab"), std::string::npos);  // the line shown again after a backspace
    EXPECT_NE(out.find("T35"), std::string::npos);

    a.add(6);
    testing::internal::CaptureStdout();
    // The wrong letter is erased before the line is complete, so "kick 6" is what gets executed.
    type("kicj\bk 6\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.s->game.players[6].in_use, 0);
    EXPECT_EQ(type("\n"), 0);  // an empty line does nothing
    EXPECT_EQ(type("exit\n"), -1);
    EXPECT_STREQ(a.s->admin.command_line, "exit");  // a stopping line is kept
}

TEST(Scan, IntegersAndWordsAsScanfReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
        // The text left after the number: where the scan pointer must stand afterwards.
        const char* rest;
        bool fits = true;
    } cases[] = {
        {"12", true, 12, ""},     {"  0x1f z", true, 31, " z"}, {"010", true, 8, ""},   {"09", true, 0, "9"},
        {"-7", true, -7, ""},     {"+0", true, 0, ""},          {"0x", true, 0, "x"},   {"x1", false, 0, "x1"},
        {"", false, 0, ""},       {"-", false, 0, "-"},         {"4294967596", true, 4294967596, ""},
        // Beyond an int64 the low bits are kept, and said not to fit.
        {"9223372036854775807", true, INT64_MAX, ""},
        {"-9223372036854775808", true, INT64_MIN, ""},
        {"9223372036854775808", true, INT64_MIN, "", false},
        {"-9223372036854775809", true, INT64_MAX, "", false},
        {"18446744073709551616", true, 0, "", false},
        {"18446744073709551617 x", true, 1, " x", false},
        {"0x10000000000000002", true, 2, "", false},
        {"02000000000000000000003", true, 3, "", false},
    };
    // A prefix decides the base, and reading stops at the first character that does not fit it:
    // "09" is octal 0 with "9" left over, "0x" is 0 with "x" left. Text without a number leaves
    // the pointer where it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* p = c.text;
        int64_t v = 0;
        // Starts as the opposite of the expected answer, so a scan that forgot to set it would
        // fail.
        bool fits = !c.fits;
        EXPECT_EQ(scan_int(p, v, &fits), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(fits, c.fits);
        }
        EXPECT_STREQ(p, c.rest);
    }
    // Words never run past their buffer.
    char word[8];
    const std::string long_word(100, 'w');
    const char* p = long_word.c_str();
    ASSERT_TRUE(scan_word(p, word, sizeof word));
    // Seven characters fit beside the closing zero. The pointer still moves past the whole word,
    // so the cut-off rest is not taken for the next argument.
    EXPECT_STREQ(word, "wwwwwww");
    EXPECT_STREQ(p, "");
}

TEST(Console, ScriptsListsThemAndReloadLoadsThemAgain) {
    std::vector<TestText> texts = admintest::admin_texts();
    texts.push_back({118, 1, "T118"});
    texts.push_back({119, 8, "T119 %s %s"});
    texts.push_back({125, 8, "T125 %s %s"});
    texts.push_back({126, 7, "T126 %d %d"});
    texts.push_back({128, 7, "T128 %d %d"});
    AdminServer a(texts);
    Typed r = run(*a.s, "scripts");
    EXPECT_NE(r.out.find("T118"), std::string::npos) << r.out;

    // The relative path lies in the test server's own folder, which its constructor entered.
    std::filesystem::create_directories("scripts");
    {
        std::FILE* f = std::fopen("scripts/good.lua", "w");
        std::fputs("count = 0\nfunction on_join() end\n", f);
        std::fclose(f);
        f = std::fopen("scripts/bad.lua", "w");
        // The script file contains the Lua escape \27, so its error message carries an escape
        // byte, which the console shows as "?" below.
        std::fputs("error('bad\\27line')\n", f);
        std::fclose(f);
    }
    a.s->scripts.options.folder = ".";
    a.s->scripts.options.names = {"good", "bad"};
    r = run(*a.s, "reload");
    // A script that fails to load does not make the command fail; the error is reported in its
    // output.
    EXPECT_EQ(r.result, 0);
    // One of the two named scripts loaded. The good one stays listed although the other failed.
    EXPECT_NE(r.out.find("T126 1 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("T119 good "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("T128 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("T125 bad scripts/bad.lua:1: bad?line"), std::string::npos) << r.out;
    // The summary of loaded scripts belongs to "reload" and is not repeated by "scripts".
    EXPECT_EQ(run(*a.s, "scripts").out.find("T126"), std::string::npos);
    EXPECT_NE(run(*a.s, "scripts").out.find("T119 good "), std::string::npos);
}
