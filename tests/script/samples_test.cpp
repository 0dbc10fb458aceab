// The sample scripts of dist/scripts against the fake server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fake_services.h"

using scripttest::ScriptFixture;

namespace {

// Reads the script from the source tree, so the tests run the same text that is shipped. A file
// that cannot be opened gives an empty string and no error here.
std::string sample(const std::string& name) {
    std::ifstream in(std::string(VXG_SOURCE_DIR) + "/dist/scripts/" + name + ".lua");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A failed assertion leaves this function only, not the test that called it. Settings have to be
// written with config() before this call, because the script is run by the load.
void load_sample(ScriptFixture& f, const std::string& name) {
    f.load({{name, sample(name)}});
    ASSERT_TRUE(f.status(0).running) << f.status(0).reason;
}

}  // namespace

TEST(ScriptSamples, Welcome) {
    ScriptFixture f;
    // The name contains a %s, which must come out as plain text: a name is data and must not be
    // read as a format or a replacement pattern.
    f.fake.add(2, "50%s off");
    load_sample(f, "welcome");
    script_on_join(f.host, 2);
    ASSERT_EQ(f.fake.calls.size(), 1u);
    EXPECT_EQ(f.fake.calls[0], "tell 2 Welcome, 50%s off! Type /help for the commands.");

    // A second fixture keeps the default greeting and the configured one apart. In the configured
    // message the %s is where the name goes.
    ScriptFixture g;
    g.config("[script.welcome]\nmessage = Hi %s.\n");
    g.fake.add(1, "Ann");
    load_sample(g, "welcome");
    script_on_join(g.host, 1);
    EXPECT_EQ(g.fake.calls, std::vector<std::string>{"tell 1 Hi Ann."});
}

// The message goes to the receiver first and then as a copy to the sender. Its words are joined
// again with single spaces, so the double space in "at  the bridge" is lost.
TEST(ScriptSamples, PrivateMessages) {
    ScriptFixture f;
    f.fake.add(0, "Ann");
    f.fake.add(5, "Bob");
    load_sample(f, "pm");
    struct Case {
        const char* line;
        std::vector<std::string> calls;
    } cases[] = {
        {"pm 5 meet at  the bridge", {"tell 5 [pm from Ann] meet at the bridge", "tell 0 [pm to Bob] meet at the bridge"}},
        {"pm 5", {"tell 0 Usage: /pm <id> <text>"}},
        {"pm bob hi", {"tell 0 Usage: /pm <id> <text>"}},
        {"pm 7 hi", {"tell 0 No player with id 7"}},
    };
    for (const Case& c : cases) {
        f.fake.calls.clear();
        // Bad input is still a handled command: the sender gets the usage or "No player" as the
        // reply. A name such as "bob" counts as bad input, since an id is expected.
        EXPECT_EQ(script_on_command(f.host, 0, c.line), CommandResult::Handled);
        EXPECT_EQ(f.fake.calls, c.calls) << c.line;
    }
    EXPECT_EQ(f.host.commands[0].help, "pm <id> <text>: a private message");
}

TEST(ScriptSamples, Ratio) {
    ScriptFixture f;
    f.fake.add(0, "Ann");
    // Set directly on the fake player; Bob's deaths are left at 0 for the row that must not divide
    // by zero.
    f.fake.players[0].kills = 7;
    f.fake.players[0].deaths = 2;
    f.fake.add(3, "Bob");
    f.fake.players[3].kills = 4;
    load_sample(f, "ratio");
    // 7 kills over 2 deaths give 3.50. Without deaths the ratio is the number of kills, so Bob has
    // 4.00. Without an argument the caller is shown, and text or a fraction is answered like an
    // unknown id.
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"ratio", "tell 0 Ann: 7 kills, 2 deaths, ratio 3.50"},
        {"ratio 3", "tell 0 Bob: 4 kills, 0 deaths, ratio 4.00"},
        {"ratio 9", "tell 0 No player with id 9"},
        {"ratio x", "tell 0 No player with id x"},
        {"ratio 1.5", "tell 0 No player with id 1.5"},
    };
    for (const Case& c : cases) {
        f.fake.calls.clear();
        script_on_command(f.host, 0, c.line);
        EXPECT_EQ(f.fake.calls, std::vector<std::string>{c.reply}) << c.line;
    }
}

TEST(ScriptSamples, Protect) {
    ScriptFixture f;
    f.config("[script.protect]\ndistance = 10\n");
    f.fake.add(1, "Ann");
    load_sample(f, "protect");
    // With a distance of 10 the rows at x = 29 and x = 31 sit on either side of the edge of one
    // protected area. The row at x = 485 shows a second area on the far side of the map.
    struct Case {
        int x, y;
        bool allowed;
    } cases[] = {{20, 256, false}, {29, 256, false}, {31, 256, true}, {256, 256, true}, {485, 260, false}, {0, 0, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(script_on_block(f.host, 1, 1, c.x, c.y, 40), c.allowed) << c.x << "," << c.y;
    }
    EXPECT_EQ(f.fake.calls.size(), 3u);  // each refused player is told why
    f.fake.has_bases = false;            // territory control
    // The same block was refused in the first row; without bases there is nothing to protect and
    // it is allowed.
    EXPECT_TRUE(script_on_block(f.host, 1, 1, 20, 256, 40));
}

TEST(ScriptSamples, Antispam) {
    ScriptFixture f;
    f.config("[script.antispam]\nlines = 3\nseconds = 10\nmute = 30\n");
    f.fake.add(4, "Ann");
    f.fake.add(6, "Bob");
    load_sample(f, "antispam");
    auto line = [&](int who) { return script_on_chat(f.host, who, "spam", false).action; };
    // The clock does not move between these lines, so all of them fall into one ten-second window;
    // three are allowed and the next is too many.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(line(4), ChatAction::Pass) << i;
    EXPECT_EQ(line(4), ChatAction::Drop);  // the fourth within ten seconds
    EXPECT_EQ(f.fake.calls.back(), "tell 4 You are muted for 30 seconds: more than 3 lines in 10 seconds.");
    EXPECT_EQ(line(6), ChatAction::Pass);  // only the spammer is muted
    // 20 of the 30 seconds have passed, which leaves the 10 named in the reply. This refused line
    // does not extend the mute: 11 seconds later, at 31, Ann can talk again.
    f.fake.now += 20;
    EXPECT_EQ(line(4), ChatAction::Drop);
    EXPECT_EQ(f.fake.calls.back(), "tell 4 You are muted for 10 more seconds.");
    f.fake.now += 11;
    EXPECT_EQ(line(4), ChatAction::Pass);
    // Slow talk is never muted.
    for (int i = 0; i < 10; ++i) {
        // At one line every 4 seconds a ten-second window holds three lines at most, at 0, 4 and
        // 8, which is just the limit.
        f.fake.now += 4;
        EXPECT_EQ(line(6), ChatAction::Pass) << i;
    }
}

TEST(ScriptSamples, AfkKicksOnlyOnAFullServer) {
    ScriptFixture f;
    f.config("[script.afk]\nminutes = 2\n");
    f.fake.slots = 4;
    f.fake.add(0, "Idle");
    f.fake.add(1, "Busy");
    load_sample(f, "afk");
    script_on_join(f.host, 0);
    script_on_join(f.host, 1);
    // Advances one second at a time and runs the timers at each step, so the script sees the
    // walkers move between its checks. Slot 0 is never moved.
    auto run_for = [&](int seconds) {
        for (int t = 0; t < seconds; ++t) {
            f.fake.now += 1;
            f.fake.players[1].x += 0.1f;  // these two keep walking
            f.fake.players[2].y += 0.1f;
            script_run_timers(f.host, f.fake.now);
        }
    };
    run_for(200);
    EXPECT_TRUE(f.fake.calls.empty());  // 2 of 4 slots free: nobody is kicked
    // Three of the four slots are now in use, and the script already treats that as full: it acts
    // with one slot still free.
    f.fake.add(2, "Third");
    script_on_join(f.host, 2);
    run_for(130);
    // One kick in 130 seconds, and only for the player who stood still.
    EXPECT_EQ(f.fake.calls, std::vector<std::string>{"kick 0 idle for 2 minutes on a full server"});
}

TEST(ScriptSamples, SuspectsToldToTheAdminsOncePerRuleAWhile) {
    ScriptFixture f;
    f.config("[script.suspects]\nquiet = 30\n");
    f.fake.add(0, "Admin");
    f.fake.players[0].admin = true;
    f.fake.add(1, "Other");
    f.fake.add(4, "Sus");
    load_sample(f, "suspects");
    // The rows build on each other and must stay in time order. The second report of "sight" comes
    // 1 second after the first and is held back, "speed" has its own quiet time, and at 131 the 30
    // seconds since 100 are over. "Other" is no admin and is told nothing.
    const struct {
        double at;
        const char* rule;
        std::vector<std::string> calls;
    } cases[] = {
        {100.0, "sight", {"tell 0 fair play: Sus (4) flagged for sight"}},
        {101.0, "sight", {}},
        {102.0, "speed", {"tell 0 fair play: Sus (4) flagged for speed"}},
        {131.0, "sight", {"tell 0 fair play: Sus (4) flagged for sight"}},
    };
    for (const auto& c : cases) {
        f.fake.calls.clear();
        f.fake.now = c.at;
        script_on_suspect(f.host, 4, c.rule);
        EXPECT_EQ(f.fake.calls, c.calls) << c.at << " " << c.rule;
    }
}
