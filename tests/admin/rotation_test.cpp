// Map rotation, a map's own settings file and the map vote.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/rotation.h"
#include "admin_test_support.h"
#include "core/main_loop.h"

using admintest::AdminServer;
using nettest::Event;

namespace {

// Each text spells out its own number, so an expectation such as "T180 missing" pins down both
// which message was chosen and what was put into it, whatever the real wording is.
std::vector<TestText> rotation_texts() {
    std::vector<TestText> t = admintest::admin_texts();
    t.push_back({176, 4, "T176 %s"});
    t.push_back({177, 4, "T177 %s"});
    t.push_back({178, 1, "T178"});
    t.push_back({179, 4, "T179 %s"});
    t.push_back({180, 4, "T180 %s"});
    t.push_back({181, 4, "T181 %s"});
    t.push_back({183, 1, "T183"});
    return t;
}

// The stream closes when the function returns, so the content is on disk before the server code
// under test opens the file. An existing file is replaced.
void write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A server with three map files and a calendar the test controls. The files hold just the word
// "map", enough for checks on names and existence; the tests look at the chosen path and the
// scheduled reload time rather than at loaded terrain. The paths are relative, so they depend on
// the working directory.
struct Maps : AdminServer {
    int64_t now = 1700000000;
    Maps() : AdminServer(rotation_texts()) {
        std::filesystem::create_directory("vxl");
        for (const char* m : {"alpha", "beta", "gamma"}) write(std::string("vxl/") + m + ".vxl", "map");
        // The clock keeps the address of now, so changing the member changes the server's time at
        // once. It also means the fixture has to stay where it was built: a copy would leave the
        // clock pointing into the old object.
        s->clock.source.ctx = &now;
        s->clock.source.calendar = [](void* ctx) { return *static_cast<int64_t*>(ctx); };
        s->last_second = now;
    }
    // GoogleTest allows one stdout capture at a time, so this and the two helpers that capture
    // below must not be called while a test holds a capture of its own.
    std::string console(const char* line) {
        testing::internal::CaptureStdout();
        console_execute_line(*s, line);
        return testing::internal::GetCapturedStdout();
    }
    // Goes through the config field as a real start would: the list is cut to the size of that
    // field, then rotation_parse reads it from there. The returned output holds the complaints
    // about refused names.
    std::string parse(const char* list) {
        std::snprintf(s->config.rotation, sizeof s->config.rotation, "%s", list);
        testing::internal::CaptureStdout();
        rotation_parse(*s);
        return testing::internal::GetCapturedStdout();
    }
    // The copy stops one byte short of the field, so a longer text is cut. Console output is
    // swallowed because the answers the tests care about are packets, read back with chat_lines.
    void chat(int player, const std::string& text) {
        ChatMessageMsg m;
        m.kind = 1;
        std::memcpy(m.text, text.data(), std::min(text.size(), sizeof m.text - 1));
        testing::internal::CaptureStdout();
        chat_command(*s, player, m);
        testing::internal::GetCapturedStdout();
    }
    // Gives each recorded chat packet as "receiver:text" in sending order. A reply to one player
    // carries that player's id, as in "0:T180 missing", while vote announcements carry -1.
    std::vector<std::string> chat_lines() const {
        std::vector<std::string> out;
        for (const Event& e : rec->sends()) {
            if (e.id() != kMsgChatMessage) continue;
            out.push_back(std::to_string(e.receiver) + ":" + nettest::read_as<ChatMessageMsg>(e).text);
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

// The length limit is tested on both sides: 63 characters pass and 64 do not. Separators of either
// kind, blanks, a leading dot and the empty name are refused, which keeps a name from reaching
// outside the map directory. The table borrows the character data of the two long strings, so they
// are declared first.
TEST(Rotation, MapNamesArePlainFileNames) {
    const std::string longest(63, 'a'), too_long(64, 'a');
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"alpha", true},      {"my_map-2.v1", true}, {"", false},   {".hidden", false},
        {"../alpha", false},  {"vxl/alpha", false},  {"a b", false}, {"a\\b", false},
        {longest.c_str(), true},   {too_long.c_str(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(map_name_valid(c.name), c.valid) << c.name;
}

TEST(Rotation, WrapsAroundAfterEachWonRoundThroughTheScheduledReload) {
    Maps m;
    std::snprintf(m.s->current_map_path, sizeof m.s->current_map_path, "vxl/beta.vxl");
    // Four entries go in and three stay: blanks around names are trimmed, and the entry with
    // slashes is reported and dropped without spoiling the ones after it.
    const std::string said = m.parse(" alpha, beta ,../etc/passwd,gamma");
    EXPECT_NE(said.find("T180 ../etc/passwd"), std::string::npos) << said;
    EXPECT_EQ(m.s->admin.rotation.count, 3);
    // The position follows from the current map's path: beta is the second of alpha, beta, gamma,
    // so gamma comes next.
    EXPECT_STREQ(rotation_next(*m.s), "gamma");

    std::string out = m.console("rotation");
    EXPECT_NE(out.find("T177 alpha, beta, gamma"), std::string::npos) << out;
    EXPECT_NE(out.find("T176 gamma"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    rotation_round_won(*m.s);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("T42 vxl/gamma.vxl 10"), std::string::npos) << out;  // announced as the map command is
    EXPECT_STREQ(m.s->current_map_path, "vxl/gamma.vxl");
    // The path changes at once, but the reload waits ten seconds, which gives players time to read
    // the announcement.
    EXPECT_EQ(m.s->scheduled_reload, m.now + 10);
    // The recorder has not been cleared since the fixture was built, so a count of one also shows
    // that parsing the list and the rotation query sent no packets.
    ASSERT_EQ(m.rec->sends().size(), 1u);
    EXPECT_EQ(m.rec->sends()[0].id(), kMsgMapChange);

    m.console("next");  // at once: wraps to the first
    EXPECT_STREQ(m.s->current_map_path, "vxl/alpha.vxl");
    EXPECT_STREQ(rotation_next(*m.s), "beta");
}

// An empty list is a valid setting: winning a round schedules nothing, and both console commands
// answer with T178 instead of naming a map.
TEST(Rotation, WithoutARotationAWonRoundChangesNothing) {
    Maps m;
    m.parse("");
    rotation_round_won(*m.s);
    EXPECT_EQ(m.s->scheduled_reload, 0);
    EXPECT_NE(m.console("next").find("T178"), std::string::npos);
    EXPECT_NE(m.console("rotation").find("T178"), std::string::npos);
}

TEST(MapSettings, AMapsFileOverridesItsKeysAndTheNextMapHasTheServersAgain) {
    Maps m;
    // A reference, so the checks in the loop see the live configuration that apply_map_settings
    // rewrites, team names and fog included.
    Config& c = m.s->config;
    c.cap_limit = 3;
    std::snprintf(c.team_name[0], sizeof c.team_name[0], "Blue");
    write("vxl/beta.ini", "[server]\ngamemode = tc\ncaplimit = 5\nteam1name = Reds\nrfog = 200\n");
    write("vxl/gamma.ini", "[server]\ngamemode = football\n");

    // The steps share one server and their order matters: beta's values must be gone again when
    // gamma and then alpha follow. Going by the expected values, team1name lands in team_name[0]
    // and rfog in fog[2].
    struct Step {
        const char* map;
        int mode, cap;
        const char* team1;
        int fog_red;
        bool said;
    } steps[] = {
        {"vxl/alpha.vxl", 0, 3, "Blue", 127, false},  // no file: the server's
        {"vxl/beta.vxl", 1, 5, "Reds", 200, false},
        {"vxl/gamma.vxl", 0, 3, "Blue", 127, true},   // a mode it cannot name is said; the rest is the server's
        {"vxl/alpha.vxl", 0, 3, "Blue", 127, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.map);
        std::snprintf(m.s->current_map_path, sizeof m.s->current_map_path, "%s", st.map);
        // The mode goes in as the current one and comes back as the one the map should run, so it
        // has to be a local variable that is checked after the call.
        int mode = m.s->game.game_mode;
        testing::internal::CaptureStdout();
        apply_map_settings(*m.s, mode);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mode, st.mode);
        EXPECT_EQ(m.s->game.cap_limit, st.cap);
        EXPECT_STREQ(c.team_name[0], st.team1);
        EXPECT_STREQ(c.team_name[1], "Team 2");
        EXPECT_EQ(c.fog[2], st.fog_red);
        EXPECT_EQ(out.find("T181") != std::string::npos, st.said) << out;
        // Makes this step's mode the starting point of the next. After beta's mode 1, gamma's
        // unknown mode name must still come out as 0, the server's own, and not as whatever ran
        // last.
        install_mode_hooks(m.s->game, mode);
    }
}

TEST(MapVote, ThreeVotersChangeTheMapAndBadNamesAreRefused) {
    Maps m;
    m.parse("alpha,beta");
    for (int id = 0; id < 3; ++id) m.add(id);
    m.chat(0, "/votemap ../vxl/alpha");
    m.chat(0, "/votemap missing");
    // Both refusals go to the asking player alone. A path that climbs out and a well-formed name
    // without a file get the same text, and neither starts a vote.
    EXPECT_EQ(m.chat_lines(), (Lines{"0:T180 ../vxl/alpha", "0:T180 missing"}));
    EXPECT_EQ(m.s->admin.vote_map[0], '\0');
    m.rec->clear();

    m.chat(1, "/votemap beta");
    EXPECT_EQ(m.chat_lines(), (Lines{"-1:T179 beta"}));
    // With the vote for beta open, the kick must leave vote_target at -1 and the second map must
    // not replace beta.
    m.chat(2, "/votekick 0");  // one vote at a time
    m.chat(2, "/votemap alpha");
    EXPECT_EQ(m.s->admin.vote_target, -1);
    EXPECT_STREQ(m.s->admin.vote_map, "beta");
    // Player 1 proposed the map, so this yes adds no second voter and nothing is scheduled. The
    // yes from player 2 makes two different voters out of three, and that carries the vote.
    m.chat(1, "/y");
    EXPECT_EQ(m.s->scheduled_reload, 0);
    m.chat(2, "/y");
    EXPECT_STREQ(m.s->current_map_path, "vxl/beta.vxl");
    EXPECT_EQ(m.s->scheduled_reload, m.now + 10);
    EXPECT_EQ(m.s->admin.vote_map[0], '\0');
    m.rec->clear();
    // Beta is now the current map and the last in the list, so the next one wraps round to alpha.
    m.chat(0, "/nextmap");  // the rotation goes on after the voted map
    EXPECT_EQ(m.chat_lines(), (Lines{"0:T176 alpha"}));
}

TEST(MapVote, ExpiresLikeTheVoteKick) {
    Maps m;
    for (int id = 0; id < 3; ++id) m.add(id);
    m.chat(0, "/votemap gamma");
    m.rec->clear();
    // The vote was opened at now. Thirty seconds later it still stands, and at 31 it is over and
    // everyone is told.
    vote_check_timeout(*m.s, m.now + 30);
    EXPECT_TRUE(m.chat_lines().empty());
    vote_check_timeout(*m.s, m.now + 31);
    EXPECT_EQ(m.chat_lines(), (Lines{"-1:T183"}));
    // A yes after the end must find no vote to join, so no reload is scheduled.
    m.chat(1, "/y");
    EXPECT_EQ(m.s->scheduled_reload, 0);
    m.rec->clear();
    m.chat(1, "/nextmap");
    EXPECT_EQ(m.chat_lines(), (Lines{"1:T178"}));
}
