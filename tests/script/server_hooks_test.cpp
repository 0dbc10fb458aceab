// Scripts' hooks and functions against the real handlers: a server on a flat
// map with the network captured, scripts loaded from a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/game_fixture.h"
#include "net/game_host.h"
#include "script/script_host.h"
#include "script/server_services.h"

using namespace gametest;

namespace {

// Fixture that gives each test a server with one script behind it. A test writes its Lua source
// through load(), plays a client's message with from() or chat(), and reads what the recorder
// captured through lines_to(). Messages go straight into the real handler, so everything a hook
// causes has happened by the time from() returns.
struct ScriptedServer : GameFixture {
    std::filesystem::path dir;

    void SetUp() override {
        GameFixture::SetUp();
        static int counter = 0;
        // The process id keeps test processes running side by side apart, and the counter does the
        // same for tests within one process.
        dir = std::filesystem::temp_directory_path() /
              ("vxg_hooks_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "scripts");
        s->scripts.options.folder = dir.string();
        s->scripts.options.config_path = (dir / "server_config.ini").string();
        std::ofstream(dir / "server_config.ini") << "[server]\n";
    }
    void TearDown() override {
        // Both script calls work on *s, so they come before the base fixture's TearDown.
        script_unbind_server(*s);
        script_unload_all(s->scripts);
        std::filesystem::remove_all(dir);
        GameFixture::TearDown();
    }
    // Each call overwrites the same t.lua, so a test can load one script after another inside a
    // loop. The temporary stream closes at the end of its statement, which puts the source on disk
    // before loading starts. A failed ASSERT here returns from load() only; the calling test
    // carries on with the failure recorded.
    void load(const std::string& source) {
        std::ofstream(dir / "scripts" / "t.lua") << source;
        s->scripts.options.names = {"t"};
        script_bind_server(*s);
        ASSERT_TRUE(script_load_all(s->scripts));
        script_bind_server(*s);
        ASSERT_TRUE(script_status(s->scripts, 0).running) << script_status(s->scripts, 0).reason;
    }
    // Encodes the message as a client would send it and hands the bytes to the server's dispatcher
    // as coming from player id.
    template <class M>
    void from(int id, const M& m) {
        const Wire<M> w = wire(m);
        handle_message(*s, id, w.bytes, w.length);
    }
    void chat(int id, const char* text, uint8_t kind = 1) {
        ChatMessageMsg m;
        m.kind = kind;
        std::snprintf(m.text, sizeof m.text, "%s", text);
        from(id, m);
    }
    // Chat texts that player id would read, in sending order, since the recorder was last cleared.
    // Broadcasts count as well as lines addressed to him, so a broadcast shows up for whichever id
    // is asked about.
    std::vector<std::string> lines_to(int id) const {
        std::vector<std::string> out;
        for (const nettest::Event& e : rec->sends())
            if (e.id() == kMsgChatMessage && (e.receiver == id || e.receiver == kAllConnected))
                out.push_back(nettest::read_as<ChatMessageMsg>(e).text);
        return out;
    }
};

// Runs three hooks through the same three messages. Unhooked, the hit costs 49, so 100 becomes 51;
// a false leaves 100; the third script returns 49 // 7 = 7, which leaves 93. That script has no
// on_team_change, so the team change goes through as in the first case.
TEST_F(ScriptedServer, EachHooksAnswerIsWhatTheGameDoes) {
    struct Case {
        const char* what;
        const char* script;
        // chat: what player 1 reads of "hello"; hit: player 1's health after a
        // 49-damage torso hit; team: player 3's team after asking for 0.
        const char* relayed;
        int health;
        int team;
    } cases[] = {
        {"hooks that return nothing change nothing",
         "function on_chat(p, t) end function on_hit() end function on_team_change() end", "hello", 51, 0},
        {"false refuses", "function on_chat() return false end function on_hit() return false end "
                          "function on_team_change() return false end",
         nullptr, 100, 1},
        {"a replacement is used",
         "function on_chat(p, t, team) return p.name .. ': ' .. t:upper() end "
         "function on_hit(a, b, kind, d) return d // 7 end",
         "p: HELLO", 93, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one server, so the slots and the player count are emptied by hand before
        // players are placed again.
        for (int i = 0; i < kMaxPlayers; ++i) s->game.players[i] = Player{};
        s->net.player_count = 0;
        Player& a = player(0, 0, 100.0f, 256.0f);
        Player& b = player(1, 1, 103.0f, 256.0f);
        player(3, 1, 300.0f, 300.0f);
        load(c.script);
        // Drops whatever placing the players and loading the script sent, leaving only the answer
        // to the chat line.
        rec->clear();
        chat(0, "hello");
        const auto heard = lines_to(1);
        // A null relayed text stands for a refused line: player 1 must read nothing at all.
        if (c.relayed == nullptr) {
            EXPECT_TRUE(heard.empty());
        } else {
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0], c.relayed);
        }
        a.primary_fire = 1;
        a.tool = 2;
        HitReportMsg hit;
        hit.target = 1;
        from(0, hit);
        EXPECT_EQ(b.health, c.health);
        TeamChangeMsg team;
        // Player 3 starts on team 1, so asking for 0 is a real change and a refusal shows as 1.
        team.team = 0;
        from(3, team);
        EXPECT_EQ(s->game.players[3].team, c.team);
    }
}

// The hook broadcasts one line per call, so the lines player 1 reads count the calls. Three
// identical reports are sent, two at once and one 1.1 seconds later, and give two lines.
TEST_F(ScriptedServer, OnSuspectHearsEachCountedFlagWithTheRulesName) {
    player(0, 0, 1.0f, 256.0f);
    player(1, 1, 300.0f, 300.0f);
    load("function on_suspect(p, rule) server.say(p.name .. ' ' .. p.id .. ' ' .. rule) end");
    rec->clear();
    PlayerPositionMsg m;
    m.pos = Vec3{-0.5f, 256.0f, kStandZ};  // within the position tolerance, outside the map
    from(0, m);
    from(0, m);  // the same rule within the second counts once
    EXPECT_EQ(lines_to(1), std::vector<std::string>{"p 0 out_of_world"});
    advance(1.1f);
    from(0, m);
    // The recorder was not cleared after the first check, so the 2 is the earlier line plus the
    // one from the third report.
    EXPECT_EQ(lines_to(1).size(), 2u);
}

// The hook removes a player while the server is still in the middle of handling that player's hit.
// The first script kicks the shooter, the second the target, and in both the hit must stop there
// without touching the target's health.
TEST_F(ScriptedServer, APlayerKickedByOnSuspectEndsTheHitWithoutDamage) {
    const struct {
        const char* script;
        int kicked;
    } cases[] = {
        {"function on_suspect(p, rule) if rule == 'sight' then p:kick('wallhack') end end", 0},
        {"function on_suspect(p, rule) server.player(1):kick('bait') end", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        for (int i = 0; i < kMaxPlayers; ++i) s->game.players[i] = Player{};
        s->net.player_count = 0;
        // Fair-play state is replaced as well as the players, so strikes from the first case do
        // not carry over into the second.
        s->fairplay = FairPlay{};
        s->fairplay.mode = FairPlayMode::kick;
        Player& a = player(0, 0, 100.0f, 256.0f);
        Player& b = player(1, 1, 103.0f, 256.0f);
        // A wall at x = 101 between the shooter at x = 100 and the target at x = 103. It covers y
        // 250 to 262, around their shared y of 256, and reaches from z = 30 down to the floor.
        for (int y = 250; y < 263; ++y)
            for (int z = 30; z < kFloor; ++z) build_block(s->world, 101, y, z, 0x808080u);
        // Lets the fair-play check run for ten frames with both players standing behind the wall
        // before the first shot.
        for (int i = 0; i < 10; ++i) {
            advance();
            fairplay_frame(*s);
        }
        load(c.script);
        a.primary_fire = 1;
        a.tool = 2;
        HitReportMsg hit;
        hit.target = 1;
        // Hits through the wall a second apart: two strikes, then the fault.
        for (int k = 0; k < 3; ++k) {
            // The k > 0 condition skips the wait before the first hit; the second and third each
            // come after 72 frames.
            for (int i = 0; k > 0 && i < 72; ++i) {
                advance();
                fairplay_frame(*s);
            }
            // Health is refilled before each hit, so the final check sees the third one alone.
            // Damage let through by the two earlier hits would otherwise spoil the expected 100.
            b.health = 100;
            from(0, hit);
        }
        EXPECT_EQ(s->game.players[c.kicked].in_use, 0);
        EXPECT_EQ(b.health, 100);
    }
}

// Here the kick comes from on_hit itself. The hook returns nothing, which on its own lets the full
// damage stand, so a health of 100 shows that the hit ended because a player was gone and not
// because the hook refused it.
TEST_F(ScriptedServer, APlayerKickedByOnHitEndsTheHitWithoutDamage) {
    const struct {
        const char* script;
        int kicked;
    } cases[] = {
        {"function on_hit(shooter, target, kind, damage) target:kick('gone') end", 1},
        {"function on_hit(shooter, target, kind, damage) shooter:kick('gone') end", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        for (int i = 0; i < kMaxPlayers; ++i) s->game.players[i] = Player{};
        s->net.player_count = 0;
        Player& a = player(0, 0, 100.0f, 256.0f);
        Player& b = player(1, 1, 103.0f, 256.0f);
        load(c.script);
        a.primary_fire = 1;
        a.tool = 2;
        HitReportMsg hit;
        hit.target = 1;
        from(0, hit);
        EXPECT_EQ(s->game.players[c.kicked].in_use, 0);
        EXPECT_EQ(b.health, 100);
    }
}

// The hook returns false for action 0 and true for the others. The refused block must stay out of
// the map, and the single message sent goes to player 2, whose client has to undo it; player 3
// hears nothing.
TEST_F(ScriptedServer, ARefusedBlockActionIsPutBackForTheActorOnly) {
    Player& p = player(2, 0, 12.5f, 12.5f);
    player(3, 1, 200.0f, 200.0f);
    load("function on_block(p, action, x, y, z) return action ~= 0 end");
    p.tool = 1;
    rec->clear();
    BlockActionMsg m;
    m.kind = 0;
    m.x = 12;
    m.y = 13;
    m.z = kFloor - 1;
    from(2, m);
    EXPECT_FALSE(is_solid_in_map(s->world, 12, 13, kFloor - 1));
    // Exactly one send also rules out a relay of the block to the others.
    ASSERT_EQ(rec->sends().size(), 1u);
    EXPECT_EQ(rec->sends()[0].receiver, 2);
    const auto back = nettest::read_as<BlockActionMsg>(rec->sends()[0]);
    EXPECT_EQ(back.kind, 1);  // the client's block taken away again
    EXPECT_EQ(back.z, kFloor - 1);
}

TEST_F(ScriptedServer, CommandsAnswerTheCallerAndShowInHelp) {
    player(0, 0, 100.0f + 10.0f * 0, 200.0f);
    player(1, 1, 100.0f + 10.0f * 1, 200.0f);
    // The second argument of a command holds the words after its name, so "/hi a b" answers "hi p
    // 2". Registering "kick" is expected to raise an error, which pcall turns into false for
    // /status to show later.
    load(R"(
        server.command("hi", function(p, args) return "hi " .. p.name .. " " .. #args end, "says hi")
        ok_kick = pcall(server.command, "kick", function() end, "")
        server.command("wall", function(p, args)
            server.build(20, 20, 39, 0xff0000)
            server.dig(21, 21, 40)
        end, "builds")
        -- placed colours carry a little jitter in their low bits
        server.command("status", function() return tostring(ok_kick) .. " " .. tostring(server.block(20, 20, 39) & 0xf8f8f8) end, "")
    )");
    rec->clear();
    chat(1, "/hi a b");
    EXPECT_EQ(lines_to(1), (std::vector<std::string>{"hi p 2"}));
    EXPECT_TRUE(lines_to(0).empty());
    rec->clear();
    chat(1, "/help");
    const auto help = lines_to(1);
    // A script's command is listed as its name followed by the help text it was registered with.
    EXPECT_NE(std::find(help.begin(), help.end(), "/hi says hi"), help.end());
    rec->clear();
    chat(1, "/wall");
    EXPECT_TRUE(is_solid_in_map(s->world, 20, 20, 39));
    EXPECT_FALSE(is_solid_in_map(s->world, 21, 21, 40));
    // One build and one dig from the script make two block actions, each broadcast to everyone.
    int relays = 0;
    for (const nettest::Event& e : rec->sends())
        if (e.id() == kMsgBlockAction && e.receiver == kAllConnected) ++relays;
    EXPECT_EQ(relays, 2);
    rec->clear();
    chat(1, "/status");
    // The mask clears the low three bits of each colour channel, where the jitter is: 0xff0000
    // becomes 0xf80000, which is 16252928. The leading "false" is the refused "kick" registration.
    EXPECT_EQ(lines_to(1), (std::vector<std::string>{"false 16252928"}));
}

// The command /c passes its words to the console and reports what came back. It puts "lines" in
// front if the text held a newline and "text" otherwise, then squeezes whitespace into single
// spaces so the answer can be compared by its beginning.
TEST_F(ScriptedServer, ConsoleFromAScriptReturnsItsTextAndRefusesQuitAndLogin) {
    player(0, 0, 100.0f, 200.0f);
    load(R"(
        server.command("c", function(p, args)
            local out = server.console(table.concat(args, " "))
            return (out:find("\n", 1, true) and "lines " or "text ") .. out:gsub("%s+", " ")
        end, "")
    )");
    struct Case {
        const char* line;
        const char* answer_starts;  // what the caller reads first
    } cases[] = {
        {"/c help", "lines "},  // the console's help, several lines
        {"/c quit", "text refused: not from a script"},
        {"/c exit", "text refused: not from a script"},
        {"/c   login add thief", "text refused: not from a script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        rec->clear();
        chat(0, c.line);
        const auto lines = lines_to(0);
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(lines[0].rfind(c.answer_starts, 0), 0u) << lines[0];
    }
    // Neither quit nor exit reached the point of asking the server to stop.
    EXPECT_EQ(s->stop_requested, 0);
    EXPECT_EQ(s->out.reply, nullptr);  // the terminal has the output again
}

// The handler calls the hook directly, so chat() can only return once the loop has been broken
// off. The line is then relayed unchanged, as if the hook had returned nothing.
TEST_F(ScriptedServer, AnEndlessHookIsStoppedAndTheLineStillGoes) {
    player(0, 0, 100.0f + 10.0f * 0, 200.0f);
    player(1, 1, 100.0f + 10.0f * 1, 200.0f);
    load("function on_chat() while true do end end");
    rec->clear();
    chat(0, "still here");
    EXPECT_EQ(lines_to(1), (std::vector<std::string>{"still here"}));
}

// A client still loading may chat: the hooks get his handle, team -1.
TEST_F(ScriptedServer, AClientNotYetJoinedHasAHandle) {
    player(0, 0, 100.0f, 200.0f);
    nettest::occupy(*s, 5, -1);
    load("function on_chat(p, text) return p.id .. ' ' .. p.team .. ' ' .. text end");
    rec->clear();
    chat(5, "hello");
    EXPECT_EQ(lines_to(0), (std::vector<std::string>{"5 -1 hello"}));
    // The reply proves the fields could be read; the zero shows that no script error was counted
    // on the way.
    EXPECT_EQ(script_status(s->scripts, 0).errors, 0);
}

// A script may keep a handle after its player has gone. In on_leave the name can still be read, so
// left_name becomes "p"; later the kept handle gives nil for the same field.
TEST_F(ScriptedServer, HandlesOfPlayersWhoLeftAnswerNil) {
    auto peer = nettest::fake_peer(nettest::ipv4(10, 0, 0, 5));
    player(0, 0, 100.0f + 10.0f * 0, 200.0f);
    Player& p = player(4, 1, 100.0f + 10.0f * 4, 200.0f);
    // Player and peer point at each other, as for a connected client. The fake peer is owned by
    // the local variable above, which outlives the removal.
    p.peer = peer.get();
    peer->data = &p.id;
    load(R"(
        function on_join(p) end
        function on_leave(p) kept = p; left_name = p.name; pcall(p.kick, p, "again") end
        server.command("who", function(p) return tostring(left_name) .. " " .. tostring(kept and kept.name) end, "")
    )");
    remove_player(*s, 4, 0);
    // on_leave kicks the player who is already leaving. The count going from 2 to 1, and not to 0,
    // shows that he was removed only once.
    EXPECT_EQ(s->net.player_count, 1);
    rec->clear();
    chat(0, "/who");
    EXPECT_EQ(lines_to(0), (std::vector<std::string>{"p nil"}));
}

}  // namespace
