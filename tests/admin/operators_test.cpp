// Operators' tools through the console and the chat: credentials and the
// chat login, timed and range bans with their file, unban, mute and say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/operators.h"
#include "admin_test_support.h"
#include "game/ctf.h"
#include "net/game_host.h"
#include "net/handlers.h"

using admintest::AdminServer;
using nettest::Event;

namespace {

// Each format prints its own text number, so a test can look for "T163 Cheat 10s" and check which
// message was chosen and with what values, without depending on any wording.
std::vector<TestText> operator_texts() {
    std::vector<TestText> t = admintest::admin_texts();
    t.push_back({38, 4, "T38 %s"});
    t.push_back({51, 4, "T51 %s"});
    const int plain[] = {154, 156, 157, 161, 166, 169, 170, 173, 174};
    const int one[] = {151, 152, 153, 155, 160, 167, 168, 171, 172, 175, 182};
    const int two[] = {150, 158, 159, 163, 164, 165};
    for (int id : plain) t.push_back({id, 1, "T" + std::to_string(id)});
    for (int id : one) t.push_back({id, 4, "T" + std::to_string(id) + " %s"});
    for (int id : two) t.push_back({id, 8, "T" + std::to_string(id) + " %s %s"});
    return t;
}

// A file that cannot be opened reads as an empty string, so a comparison with "" holds for a
// missing file as well as for an empty one.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct FakeCalendar {
    // In seconds since 1970 this is 2023-11-14T22:13:20Z. The dates in the tests are reckoned from
    // it: a ban of 10s ends at 22:13:30Z.
    int64_t now = 1700000000;
};

// A server with operator texts, a log file and a calendar the test moves.
struct Ops : AdminServer {
    FakeCalendar cal;
    Ops() : AdminServer(operator_texts()) {
        // The clock reads cal through this pointer, so adding to cal.now moves the server's time
        // at once. The object must stay where it is while the server uses it.
        s->clock.source.ctx = &cal;
        s->clock.source.calendar = [](void* ctx) { return static_cast<FakeCalendar*>(ctx)->now; };
        // The same value that refused() passes when it connects, so a wrong checksum cannot decide
        // the outcome there.
        s->net.client_checksum = 1234;
        s->net.max_players = 32;
        install_mode_hooks(s->game, 0);
        ctf_reset(*s);
        log_open(s->log, "server.log");
    }
    ~Ops() { log_close(s->log); }

    std::string run(const char* line) {
        testing::internal::CaptureStdout();
        console_execute_line(*s, line);
        return testing::internal::GetCapturedStdout();
    }
    std::string log() {
        // The log is read back through a second stream, which sees only what has left the buffer
        // of this one.
        std::fflush(s->log.file);
        return read_file("server.log");
    }
    // Sends the text the way a client does, packed as a wire message and given to the handler, cut
    // to one byte less than the field. What the server prints is added to shown, which gathers
    // over the whole test, whereas run() returns the output of its own line.
    void chat(int player, const std::string& text, uint8_t kind = 1) {
        ChatMessageMsg m;
        m.kind = kind;
        std::memcpy(m.text, text.data(), std::min(text.size(), sizeof m.text - 1));
        const Wire<ChatMessageMsg> w = wire(m);
        testing::internal::CaptureStdout();
        handle_message(*s, player, w.bytes, w.length);
        shown += testing::internal::GetCapturedStdout();
    }
    // Chat records sent, as "<receiver>:<text>".
    std::vector<std::string> chat_lines() const {
        std::vector<std::string> out;
        for (const Event& e : rec->sends()) {
            if (e.id() != kMsgChatMessage) continue;
            const ChatMessageMsg m = nettest::read_as<ChatMessageMsg>(e);
            out.push_back(std::to_string(e.receiver) + ":" + m.text);
        }
        return out;
    }
    // Connects a new peer from the address and tells whether it was refused for a ban; a refusal
    // for another reason gives false. An accepted player is removed again, so his slot stays free.
    // The recorded events are cleared first, so chat_lines() has to be read before this is called.
    bool refused(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        peers.push_back(nettest::fake_peer(nettest::ipv4(a, b, c, d)));
        rec->clear();
        testing::internal::CaptureStdout();
        on_client_connect(*s, peers.back().get(), 1234);
        testing::internal::GetCapturedStdout();
        for (const Event& e : rec->of_kind(Event::Refuse))
            if (e.data == kRefusedBanned) return true;
        const int id = player_of_peer(peers.back().get());
        if (id >= 0) remove_player(*s, id, 0);
        return false;
    }
    std::string shown;
};

// The secret shown by "login add": the last word of text 150's line.
std::string secret_of(const std::string& out) {
    const size_t at = out.find("T150 ");
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    return line.substr(line.rfind(' ') + 1);
}

}  // namespace

TEST(Operators, LoginAddShowsTheSecretOnceAndStoresOnlyItsHash) {
    Ops o;
    const std::string out = o.run("login add ops");
    const std::string secret = secret_of(out);
    ASSERT_GE(secret.size(), 22u) << out;  // 128 bits in base64url at the least
    const std::string file = read_file("admins.txt");
    EXPECT_NE(file.find("ops "), std::string::npos);
    EXPECT_EQ(file.find(secret), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat("admins.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(o.log().find(secret), std::string::npos);
    EXPECT_EQ(std::string(o.s->texts.buffer).find(secret), std::string::npos);

    // The rows run in order on one store: the first is a duplicate because ops still exists, and
    // the last list is empty because the row before removed it. The long name has 33 characters.
    struct Case {
        const char* line;
        const char* shown;
    } cases[] = {
        {"login add ops", "T153 ops"},
        {"login add a/b", "T154"},
        {"login add abcdefghijklmnopqrstuvwxyz0123456", "T154"},
        {"login list", "  ops\n"},
        {"login remove nobody", "T152 nobody"},
        {"login remove ops", "T151 ops"},
        {"login list", "T157"},
    };
    for (const Case& c : cases) EXPECT_NE(o.run(c.line).find(c.shown), std::string::npos) << c.line;
    EXPECT_EQ(read_file("admins.txt").find("ops "), std::string::npos);
}

TEST(Operators, ChatLoginGrantsAdminAndTheSecretGoesNowhere) {
    Ops o;
    const std::string secret = secret_of(o.run("login add ops"));
    o.add(0, 0, "Alice");
    o.add(1, 0, "Bob");
    // Forgets what joining sent, so the chat records checked below come from the login alone.
    o.rec->clear();

    o.chat(0, "/login " + secret);
    EXPECT_EQ(o.s->game.players[0].is_admin, 1);
    EXPECT_NE(o.shown.find("T38 Alice"), std::string::npos) << o.shown;
    EXPECT_NE(o.shown.find("T158 ops 10.0.0.1"), std::string::npos) << o.shown;
    EXPECT_TRUE(o.chat_lines().empty());  // nothing relayed, not even to the sender
    EXPECT_EQ(o.shown.find(secret), std::string::npos);
    EXPECT_EQ(o.log().find(secret), std::string::npos);
    EXPECT_NE(o.log().find("T158 ops 10.0.0.1"), std::string::npos);
    EXPECT_EQ(read_file("adminlist.txt"), "");  // like the admin list: no entry is added
}

TEST(Operators, FiveWrongSecretsInAMinuteKick) {
    Ops o;
    const std::string secret = secret_of(o.run("login add ops"));
    o.add(0, 0, "Mallory");
    o.add(1, 0, "Bob");
    // Four failures stay one short of the limit. Each is answered to the sender alone, hence
    // receiver 0 in all four records.
    for (int i = 0; i < 4; ++i) o.chat(0, "/login wrong" + std::to_string(i));
    std::vector<std::string> expected(4, "0:T161");
    EXPECT_EQ(o.chat_lines(), expected);
    EXPECT_EQ(o.s->game.players[0].in_use, 1);
    EXPECT_NE(o.log().find("T160 10.0.0.1"), std::string::npos);
    EXPECT_EQ(o.log().find("wrong0"), std::string::npos);

    o.cal.now += 61;  // a new minute starts a new count
    // After this loop eight wrong tries have been made and the player is still in, which shows
    // that the first four no longer count. The next one is the fifth of the new minute.
    for (int i = 0; i < 4; ++i) o.chat(0, "/login wrong");
    EXPECT_EQ(o.s->game.players[0].in_use, 1);
    o.chat(0, "/login wrong");
    EXPECT_EQ(o.s->game.players[0].in_use, 0);
    EXPECT_EQ(o.s->net.last_kicked_address, nettest::ipv4(10, 0, 0, 1));

    // The right secret from that address waits out the minute too.
    o.add(0, 0, "Mallory");
    o.chat(0, "/login " + secret);
    EXPECT_EQ(o.s->game.players[0].is_admin, 0);
}

TEST(Operators, TimedBanRefusesUntilItsEndThenTheFileForgetsIt) {
    Ops o;
    o.add(3, 0, "Cheat");
    const std::string out = o.run("ban 3 10s aimbot");
    EXPECT_NE(out.find("T163 Cheat 10s"), std::string::npos) << out;
    EXPECT_EQ(o.s->game.players[3].in_use, 0);
    EXPECT_EQ(read_file("banlist.txt"), "");  // the rules' list is for permanent bans
    const std::string file = read_file("timedbans.txt");
    // Tabs separate the address, the end of the ban in UTC, who gave it and the reason.
    EXPECT_NE(file.find("10.0.0.4\t2023-11-14T22:13:30Z\tconsole\taimbot"), std::string::npos) << file;

    EXPECT_TRUE(o.refused(10, 0, 0, 4));
    EXPECT_FALSE(o.refused(10, 0, 0, 5));
    EXPECT_NE(o.run("bans").find("T164 10.0.0.4 10s"), std::string::npos);
    // Moves the clock to the very second at which the ban ends, where it already counts as over.
    // The tick is what takes the entry out of the file.
    o.cal.now += 10;
    operators_tick(*o.s, o.cal.now);
    EXPECT_FALSE(o.refused(10, 0, 0, 4));
    EXPECT_EQ(read_file("timedbans.txt").find("10.0.0.4"), std::string::npos);
    EXPECT_NE(o.run("bans").find("T166"), std::string::npos);
}

TEST(Operators, BanWithoutADurationIsThePermanentOneAndUnbanLiftsEither) {
    Ops o;
    o.add(2, 0, "Perm");
    o.add(5, 1, "Timed");
    // The word after the player is not a duration, so it starts the reason and the ban is
    // permanent.
    o.run("ban 2 no duration given");
    EXPECT_NE(read_file("banlist.txt").find("10.0.0.3"), std::string::npos);
    EXPECT_EQ(read_file("timedbans.txt"), "");
    o.run("ban 5 2h");
    EXPECT_TRUE(o.refused(10, 0, 0, 3));
    EXPECT_TRUE(o.refused(10, 0, 0, 6));
    const std::string bans = o.run("bans");
    EXPECT_NE(bans.find("T175 10.0.0.3"), std::string::npos) << bans;
    EXPECT_NE(bans.find("T164 10.0.0.6 2h 0m"), std::string::npos) << bans;

    struct Case {
        const char* line;
        const char* shown;
    } cases[] = {
        {"unban 10.0.0.3", "T167 10.0.0.3"},
        {"unban 10.0.0.6", "T167 10.0.0.6"},
        {"unban 10.0.0.6", "T168 10.0.0.6"},
        {"unban nonsense", "T170"},
    };
    for (const Case& c : cases) EXPECT_NE(o.run(c.line).find(c.shown), std::string::npos) << c.line;
    EXPECT_FALSE(o.refused(10, 0, 0, 3));
    EXPECT_FALSE(o.refused(10, 0, 0, 6));
}

TEST(Operators, RangeBansRemoveWhoIsInsideAndRefuseTheRange) {
    Ops o;
    o.add(1, 0, "In");    // 10.0.0.2
    o.add(20, 1, "In2");  // 10.0.0.21
    struct Case {
        const char* line;
        const char* shown;
    } refused[] = {
        {"ban 10.0.0.0/24", "T169"},  // a range needs a duration
        {"ban 10.0.0.0/33 1d", "T170"},
        {"ban 40", "T35"},  // no such player: unknown, as before
    };
    for (const Case& c : refused) EXPECT_NE(o.run(c.line).find(c.shown), std::string::npos) << c.line;
    // The lines turned down above must not have removed anyone.
    EXPECT_EQ(o.s->game.players[1].in_use, 1);

    // Slot 10 is free and the word is an address: never player 10.
    EXPECT_NE(o.run("ban 10.0.0.0/24 1d spam wave").find("T163 10.0.0.0/24 1d"), std::string::npos);
    EXPECT_EQ(o.s->game.players[1].in_use, 0);
    EXPECT_EQ(o.s->game.players[20].in_use, 0);
    EXPECT_TRUE(o.refused(10, 0, 0, 200));
    EXPECT_FALSE(o.refused(10, 0, 1, 1));
    EXPECT_NE(read_file("timedbans.txt").find("10.0.0.0/24\t"), std::string::npos);
    EXPECT_NE(read_file("timedbans.txt").find("\tspam wave"), std::string::npos);

    o.add(10, 0, "Ten");  // 10.0.0.11, inside the range
    // A single address can be banned although a range already covers it, and its player still has
    // to go.
    o.run("ban 10.0.0.11 1h");
    EXPECT_EQ(o.s->game.players[10].in_use, 0);
}

TEST(Operators, AdminChatBansForAWhileAndMutes) {
    Ops o;
    o.add(0, 0, "Admin").is_admin = 1;
    o.add(1, 0, "Loud");
    o.add(2, 1, "Other");
    o.chat(0, "/mute 1");
    EXPECT_EQ(o.s->game.players[1].muted, 1);
    // Clears the records of the mute command, so the list below holds only what Loud's two lines
    // caused.
    o.rec->clear();
    o.chat(1, "hello");
    o.chat(1, "hello again");
    EXPECT_EQ(o.chat_lines(), (std::vector<std::string>{"1:T173"}));  // told once, nothing relayed
    o.chat(0, "/unmute 1");
    o.rec->clear();
    o.chat(1, "back");
    const std::vector<std::string> relayed = o.chat_lines();
    EXPECT_EQ(relayed.size(), 3u);  // to everyone playing, the sender too
    // Cutting at the colon drops the receiver, so the order in which players are served does not
    // matter.
    for (const std::string& l : relayed) EXPECT_EQ(l.substr(l.find(':')), ":back");

    o.chat(2, "/mute 1");  // not an admin
    EXPECT_EQ(o.s->game.players[1].muted, 0);
    o.chat(0, "/ban 1 30m camping");
    EXPECT_EQ(o.s->game.players[1].in_use, 0);
    // A ban from the chat carries the admin's name in the field where one from the console says
    // "console".
    EXPECT_NE(read_file("timedbans.txt").find("\tAdmin\tcamping"), std::string::npos);
    EXPECT_EQ(read_file("banlist.txt"), "");
}

TEST(Operators, ConsoleMuteAndSay) {
    Ops o;
    o.add(4, 0, "Quiet");
    EXPECT_NE(o.run("mute 4").find("T171 Quiet"), std::string::npos);
    EXPECT_NE(o.run("unmute 4").find("T172 Quiet"), std::string::npos);
    EXPECT_NE(o.run("mute 9").find("T35"), std::string::npos);  // empty slot
    o.rec->clear();
    // The extra blanks between the command and the text are dropped. The single record with
    // receiver -1 is one send to everyone, not one per player.
    o.run("say   the server restarts at noon");
    EXPECT_EQ(o.chat_lines(), (std::vector<std::string>{"-1:the server restarts at noon"}));
}

TEST(Operators, StartUpReadsTheFilesAndSaysWhatItSkipped) {
    Ops o;
    {
        // The enclosing block closes the stream, and so writes the lines out, before the load
        // reads them. At 22:13:20Z the first ban has 1 h 46 min 40 s left, the second ended when
        // that day began, and the third line cannot be read as a ban, which is what text 182
        // reports.
        std::ofstream f("timedbans.txt");
        f << "10.0.0.4\t2023-11-15T00:00:00Z\tconsole\tcheat\n"
          << "10.0.0.5\t2023-11-14T00:00:00Z\tconsole\tended\n"
          << "not a ban line\n";
    }
    testing::internal::CaptureStdout();
    operators_load(*o.s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("T182 timedbans.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("T182 admins.txt"), std::string::npos) << out;  // missing: nobody
    EXPECT_TRUE(o.refused(10, 0, 0, 4));
    EXPECT_FALSE(o.refused(10, 0, 0, 5));
    EXPECT_EQ(read_file("timedbans.txt").find("ended"), std::string::npos);  // dropped at once
}
