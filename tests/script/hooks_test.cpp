// The hooks through the typed entry points the game calls: what each return
// value decides, the order over several scripts, player handles, timers and
// chat commands.
#include <gtest/gtest.h>

#include <string>

#include "fake_services.h"

using scripttest::ScriptFixture;

// A returned false drops the line and a string replaces it. Nothing, true, a number and even a
// raised error let it pass, so a faulty chat script cannot silence players.
TEST(ScriptHooks, ChatAnswers) {
    struct Case {
        const char* body;
        ChatAction action;
        const char* text;
    } cases[] = {
        {"", ChatAction::Pass, ""},
        {"return true", ChatAction::Pass, ""},
        {"return 7", ChatAction::Pass, ""},
        {"return false", ChatAction::Drop, ""},
        {"return text:upper()", ChatAction::Replace, "HELLO ALL"},
        {"return p.name .. (team_only and ' (team): ' or ': ') .. text", ChatAction::Replace, "Alpha: hello all"},
        {"error('no')", ChatAction::Pass, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptFixture f;
        f.fake.add(2, "Alpha");
        // The body is spliced into the hook, so p, text and team_only are in scope. With team_only
        // false the name row picks ': ' and gives "Alpha: hello all".
        f.load({{"chat", std::string("function on_chat(p, text, team_only) ") + c.body + " end"}});
        const ChatVerdict v = script_on_chat(f.host, 2, "hello all", false);
        EXPECT_EQ(v.action, c.action);
        // The verdict's text is compared for a replacement only; in the other rows the empty text
        // is a filler.
        if (c.action == ChatAction::Replace) {
            EXPECT_EQ(v.text, c.text);
        }
    }
}

// Each script gets the text as the one before left it, and a script that returns nothing keeps the
// earlier replacement. "x" becomes "x1", then "x12", which passes through the third and fourth and
// is the final verdict.
TEST(ScriptHooks, ChatGoesThroughTheScriptsInOrder) {
    ScriptFixture f;
    f.fake.add(0, "A");
    f.load({{"first", "function on_chat(p, t) return t .. '1' end"},
            {"second", "function on_chat(p, t) server.log('second saw ' .. t); return t .. '2' end"},
            {"third", "function on_chat(p, t) if t:find('stop') then return false end end"},
            {"fourth", "function on_chat(p, t) server.log('fourth saw ' .. t) end"}});
    ChatVerdict v = script_on_chat(f.host, 0, "x", true);
    EXPECT_EQ(v.action, ChatAction::Replace);
    EXPECT_EQ(v.text, "x12");
    EXPECT_EQ(f.fake.logged("second saw x1"), 1);
    EXPECT_EQ(f.fake.logged("fourth saw x12"), 1);
    // The line is already "stop12" when the third script finds 'stop' in it. Its false wins over
    // the two replacements made before it.
    v = script_on_chat(f.host, 0, "stop", false);
    EXPECT_EQ(v.action, ChatAction::Drop);
    EXPECT_EQ(f.fake.logged("fourth saw"), 1);  // a dropped line goes no further
}

TEST(ScriptHooks, VetoesAndDamage) {
    ScriptFixture f;
    f.fake.add(1, "Shooter", 0);
    f.fake.add(2, "Target", 1);
    // on_block refuses a block only when x and y are both below 10. on_hit has no return for kind
    // 0, which stands for a script that has no opinion.
    f.load({{"rules", R"(
function on_block(p, action, x, y, z) return not (x < 10 and y < 10) end
function on_hit(shooter, target, kind, damage)
  if kind == 9 then return false end
  if kind == 8 then return damage / 2 end
  if kind == 7 then return 0 / 0 end
  if kind == 6 then return -5 end
end
function on_team_change(p, team) return team ~= 1 end
)"}});
    // At (5, 5) both comparisons hold and the answer is false; at (50, 5) the first one fails, so
    // the block is allowed.
    EXPECT_FALSE(script_on_block(f.host, 1, 1, 5, 5, 40));
    EXPECT_TRUE(script_on_block(f.host, 1, 1, 50, 5, 40));

    // From a damage of 75: no answer keeps 75, false refuses the hit with damage 0, 75 / 2 = 37.5
    // is cut to 37, NaN is ignored and 75 stands, and -5 is raised to 0.
    struct HitCase {
        int kind;
        bool allowed;
        int damage;
    } hits[] = {{0, true, 75}, {9, false, 0}, {8, true, 37}, {7, true, 75}, {6, true, 0}};
    for (const HitCase& h : hits) {
        SCOPED_TRACE(h.kind);
        const HitVerdict v = script_on_hit(f.host, 1, 2, h.kind, 75);
        EXPECT_EQ(v.allowed, h.allowed);
        EXPECT_EQ(v.damage, h.damage);
    }
    // Only the NaN of kind 7 is reported; the fraction and the negative number are adjusted
    // without a log line.
    EXPECT_EQ(f.fake.logged("not a finite number"), 1);

    EXPECT_FALSE(script_on_team_change(f.host, 1, 1));
    EXPECT_TRUE(script_on_team_change(f.host, 1, 0));
}

// Each hook writes one log line built from its arguments, so the log shows which hook ran, in what
// order and with which players.
TEST(ScriptHooks, NotificationsGetTheirArguments) {
    ScriptFixture f;
    f.fake.add(4, "Victim");
    f.fake.add(5, "Killer");
    f.load({{"events", R"(
local function name(p) return p and p.name or "nil" end
function on_join(p) server.log("join " .. name(p)) end
function on_leave(p) server.log("leave " .. name(p)) end
function on_spawn(p) server.log("spawn " .. name(p)) end
function on_kill(v, k, kind) server.log("kill " .. name(v) .. " " .. name(k) .. " " .. kind) end
function on_map(n) server.log("map " .. n) end
function on_round_end(t) server.log("round " .. t) end
function on_capture(p) server.log("capture " .. name(p)) end
)"}});
    script_on_join(f.host, 4);
    script_on_spawn(f.host, 4);
    script_on_kill(f.host, 4, 5, 1);
    // A killer slot of -1 reaches the script as nil, not as a handle, so scripts have to test it
    // before reading a field, as name() does.
    script_on_kill(f.host, 4, -1, 2);
    script_on_map(f.host, "vxl/hills.vxl");
    script_on_round_end(f.host, 1);
    script_on_capture(f.host, 5);
    script_on_leave(f.host, 4);
    // The whole log is compared, so a hook that fired twice, came out of order or logged something
    // extra would fail the test.
    const std::vector<std::string> expected = {"[events] join Victim",  "[events] spawn Victim",
                                               "[events] kill Victim Killer 1", "[events] kill Victim nil 2",
                                               "[events] map vxl/hills.vxl",    "[events] round 1",
                                               "[events] capture Killer",       "[events] leave Victim"};
    EXPECT_EQ(f.fake.logs, expected);
}

// A script can be loaded and running without listening to anything: helper is not the name of a
// hook, so the set of hooks listened to stays zero.
TEST(ScriptHooks, NothingListensWithoutScriptsOrHooks) {
    ScriptFixture f;
    f.load({{"quiet", "function helper() end"}});
    EXPECT_EQ(f.host.listening, 0u);
    // With no listener the typed calls return the answers that leave the game alone: the chat line
    // passes and the block is allowed.
    EXPECT_EQ(script_on_chat(f.host, 0, "x", false).action, ChatAction::Pass);
    EXPECT_TRUE(script_on_block(f.host, 0, 1, 1, 1, 1));
    // Defining a global function with a hook's name is enough to listen; neither function is
    // called here. Block stays off because no script defines on_block.
    f.load({{"loud", "function on_chat() end\nfunction on_hit() end"}});
    EXPECT_TRUE(script_listens(f.host, ScriptHook::Chat));
    EXPECT_TRUE(script_listens(f.host, ScriptHook::Hit));
    EXPECT_FALSE(script_listens(f.host, ScriptHook::Block));
}

TEST(ScriptHooks, PlayerHandleReadsAndActs) {
    ScriptFixture f;
    f.fake.add(6, "Charlie", 1);
    // The fields are logged before set_health, so health still reads 100. The comparison with
    // server.player(6) comes after the kick and is still true: the fake records a kick without
    // emptying the slot.
    f.load({{"handle", R"(
function on_spawn(p)
  server.log(string.format("%d %s %d %s %d %d %d %d %.0f %.0f %.0f %s %d %s", p.id, p.name, p.team,
    tostring(p.alive), p.health, p.score, p.kills, p.deaths, p.x, p.y, p.z, tostring(p.admin), p.ping, p.address))
  p:tell("hi")
  p:set_health(50)
  p:teleport(100.5, 200, 10)
  p:refill()
  p:kick("bye")
  server.log(tostring(p == server.player(6)) .. " " .. tostring(p) .. " " .. tostring(p.nothing))
  local ok, why = pcall(p.teleport, p, 0 / 0, 1, 1)
  server.log("nan: " .. why)
end
)"}});
    script_on_spawn(f.host, 6);
    EXPECT_EQ(f.fake.logged("[handle] 6 Charlie 1 true 100 0 0 0 10 20 30 false 42 127.0.0.1"), 1);
    // The calls are recorded in script order, and 100.5 shows as 100 in the teleport entry. The
    // later teleport with a NaN is missing from the list, so it was refused before it reached the
    // game.
    const std::vector<std::string> calls = {"tell 6 hi", "set_health 6 50", "teleport 6 100 200 10", "refill 6",
                                            "kick 6 bye"};
    EXPECT_EQ(f.fake.calls, calls);
    // A handle fetched anew compares equal to the one passed to the hook, tostring shows id and
    // name, and an unknown field reads as nil instead of raising an error.
    EXPECT_EQ(f.fake.logged("true player 6 (Charlie) nil"), 1);
    EXPECT_EQ(f.fake.logged("nan: ") , 1);
    EXPECT_EQ(f.fake.logged("a position inside the map"), 1);
}

// A script may keep a handle longer than the player stays. Reading a field of such a handle gives
// nil, while calling one of its methods raises an error, which check() catches with pcall and
// logs.
TEST(ScriptHooks, HandleOfAPlayerWhoLeft) {
    ScriptFixture f;
    f.fake.add(7, "Delta");
    f.load({{"keeper", R"(
function on_join(p) kept = p end
function check()
  server.log("fields " .. tostring(kept.name) .. " " .. tostring(kept.id) .. " " .. tostring(kept.health))
  for _, m in ipairs({"tell", "kick", "set_health", "teleport", "refill"}) do
    local ok, why = pcall(kept[m], kept, 1, 1, 1)
    server.log(m .. " " .. tostring(ok) .. " " .. why)
  end
  server.log("now " .. tostring(server.player(7) and server.player(7).name) .. " " .. tostring(server.player(7) == kept))
end
server.command("check", function() check() end)
)"}});
    script_on_join(f.host, 7);
    f.fake.remove(7);
    // The command is run for slot -1, which is no player; check() works on the kept handle and
    // never looks at the caller.
    script_on_command(f.host, -1, "check");
    EXPECT_EQ(f.fake.logged("fields nil nil nil"), 1);
    // Five lines come from the refused methods. The sixth is the "now" line, where
    // server.player(7) is nil for the empty slot and therefore not equal to the kept handle.
    EXPECT_EQ(f.fake.logged("false") , 6);
    EXPECT_EQ(f.fake.logged("player has left"), 5);
    f.fake.add(7, "Echo");  // someone else in the same slot
    script_on_command(f.host, -1, "check");
    // The count is 2 because the log still holds the first check. The old handle stays dead
    // although slot 7 is in use again: it belongs to the player, not to the slot.
    EXPECT_EQ(f.fake.logged("fields nil nil nil"), 2);
    EXPECT_EQ(f.fake.logged("now Echo false"), 1);
    // Two checks tried five methods each, and none of the ten attempts reached the game, so Echo
    // was never touched through Delta's handle.
    EXPECT_TRUE(f.fake.calls.empty());
}

TEST(ScriptHooks, ServerFunctions) {
    ScriptFixture f;
    f.fake.add(0, "A", 0);
    f.fake.add(9, "B", 1);
    // Everything runs at the top level of the script, so loading it is the whole test. A failed
    // assert there would leave the script disabled, which is why its status is checked first.
    f.load({{"api", R"(
server.say("to all")
server.team_say(1, "to team")
local names = {}
for _, p in ipairs(server.players()) do names[#names + 1] = p.name end
server.log("players " .. table.concat(names, ","))
server.log("player " .. tostring(server.player(31)) .. " " .. tostring(server.player(99)))
server.log("block " .. tostring(server.block(1, 1, 50)) .. " " .. tostring(server.block(1, 1, 5)) .. " " .. tostring(server.block(-1, 0, 50)))
assert(server.build(1, 2, 3, 0x12345678))
assert(server.dig(4, 5, 6))
server.log("console " .. server.console("status"))
server.log("time " .. server.time() .. " map " .. server.map() .. " mode " .. server.mode())
server.log("scores " .. server.team_score(0) .. " " .. server.team_score(1))
local ok, why = pcall(server.team_score, 2)
server.log("bad team " .. tostring(ok))
)"}});
    ASSERT_TRUE(f.status(0).running) << f.status(0).reason;
    // Only the low 24 bits of the build value are passed on: 0x12345678 becomes 0x345678, which is
    // 3430008. The read-only functions leave no entry in this list.
    const std::vector<std::string> calls = {"say to all", "team_say 1 to team", "build 1 2 3 3430008", "dig 4 5 6",
                                            "console status"};
    EXPECT_EQ(f.fake.calls, calls);
    EXPECT_EQ(f.fake.logged("players A,B"), 1);
    // An empty slot such as 31 and an id as high as 99 both give nil, so a script can look up a
    // number typed by a player without pcall.
    EXPECT_EQ(f.fake.logged("player nil nil"), 1);
    // The fake has a block at height 50 and none at height 5. The x of -1 lies outside the map and
    // gives nil too, not an error.
    EXPECT_EQ(f.fake.logged("block 3368601 nil nil"), 1);
    EXPECT_EQ(f.fake.logged("console ran status"), 1);
    EXPECT_EQ(f.fake.logged("time 100.0 map vxl/hills.vxl mode ctf"), 1);
    EXPECT_EQ(f.fake.logged("scores 2 1"), 1);
    // Unlike a player lookup, a team other than 0 or 1 raises an error; pcall keeps it from ending
    // the load.
    EXPECT_EQ(f.fake.logged("bad team false"), 1);
}

TEST(ScriptHooks, Timers) {
    ScriptFixture f;
    // Due times count from the load, when the clock reads 100: the single timer at 102, the
    // repeating one at 101, 102 and 103, and the cancel at 103.5.
    f.load({{"clock", R"(
once, rep = 0, 0
server.after(2, function() once = once + 1; server.log("once " .. once) end)
local h = server.every(1, function() rep = rep + 1; server.log("every " .. rep) end)
server.after(3.5, function() h:cancel(); server.log("cancelled") end)
server.after(0, function() server.after(0, function() server.log("nested") end) end)
)"}});
    f.fake.now = 100.0;
    script_run_timers(f.host, f.fake.now);  // only the after(0): the one it adds waits a frame
    EXPECT_EQ(f.fake.logged("nested"), 0);
    // The steps are whole seconds, so the cancel due at 103.5 runs in the call at 104. The fourth
    // repeat is due in that same call but does not happen: timers run by due time, not in the
    // order they were added.
    for (int i = 1; i <= 6; ++i) {
        f.fake.now = 100.0 + i;
        script_run_timers(f.host, f.fake.now);
    }
    EXPECT_EQ(f.fake.logged("nested"), 1);
    EXPECT_EQ(f.fake.logged("once "), 1);
    EXPECT_EQ(f.fake.logged("every 3"), 1);
    EXPECT_EQ(f.fake.logged("every 4"), 0);  // cancelled at 3.5
    EXPECT_EQ(f.fake.logged("cancelled"), 1);
}

TEST(ScriptHooks, TimerArgumentsAreChecked) {
    ScriptFixture f;
    // after() accepts 0 but every() does not, since a repeat without an interval would always be
    // due. The loop of 5000 passes the limit on timers a script may hold.
    f.load({{"bad", "server.every(0, function() end)"}, {"bad2", "server.after(0/0, function() end)"},
            {"many", "for i = 1, 5000 do server.after(10, function() end) end"}});
    // The refusals are raised as errors at the top level, so they disable the script while it
    // loads.
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(f.status(i).running);
    EXPECT_NE(f.status(0).reason.find("seconds above 0"), std::string_view::npos);
    EXPECT_NE(f.status(2).reason.find("too many timers"), std::string_view::npos);
}

TEST(ScriptHooks, Commands) {
    ScriptFixture f;
    f.fake.add(3, "Foxtrot");
    // A string returned by a command is sent to the caller as a private line; "quiet" returns
    // nothing and so sends nothing.
    f.load({{"cmds", R"(
server.command("echo", function(p, args) return p.name .. ": " .. table.concat(args, "|") end, "echo <words>")
server.command("quiet", function(p, args) end)
)"}});
    ASSERT_TRUE(f.status(0).running) << f.status(0).reason;
    ASSERT_EQ(f.host.commands.size(), 2u);
    EXPECT_EQ(f.host.commands[0].help, "echo <words>");
    // Runs of spaces count as one separator, so the arguments are a, b and c with no empty strings
    // between them.
    EXPECT_EQ(script_on_command(f.host, 3, "echo  a b   c"), CommandResult::Handled);
    EXPECT_EQ(script_on_command(f.host, 3, "quiet"), CommandResult::Handled);
    EXPECT_EQ(script_on_command(f.host, 3, "unknown 1"), CommandResult::NotFound);
    // Names must match in full; the beginning of a name does not find the command.
    EXPECT_EQ(script_on_command(f.host, 3, "ech"), CommandResult::NotFound);
    const std::vector<std::string> calls = {"tell 3 Foxtrot: a|b|c"};
    EXPECT_EQ(f.fake.calls, calls);
}

TEST(ScriptHooks, CommandNamesThatAreTakenAreRefused) {
    // Three grounds for a refusal: the name belongs to the server, an earlier script holds it, or
    // it is malformed, as with a space in it or nothing at all.
    struct Case {
        const char* source;
        const char* why;
    } cases[] = {
        {"server.command('help', function() end)", "is the server's own"},
        {"server.command('votekick', function() end)", "is the server's own"},
        {"server.command('mine', function() end)", "is taken by script first"},
        {"server.command('two words', function() end)", "a command name is"},
        {"server.command('', function() end)", "a command name is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ScriptFixture f;
        // Load order decides who owns a name: "first" is loaded before and keeps 'mine'. The
        // refusal is an error at the top level of the second script, so that script ends up
        // disabled.
        f.load({{"first", "server.command('mine', function() return 'first' end)"}, {"second", c.source}});
        EXPECT_TRUE(f.status(0).running);
        EXPECT_FALSE(f.status(1).running);
        EXPECT_NE(f.status(1).reason.find(c.why), std::string_view::npos) << f.status(1).reason;
        // Only 'mine' is left: a refused registration adds no entry to the list.
        EXPECT_EQ(f.host.commands.size(), 1u);
    }
}
