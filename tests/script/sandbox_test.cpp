// What a script cannot reach or do: forbidden libraries and functions, binary
// chunks, and faults (memory, recursion, endless loops, errors in timers and
// commands) that must end in an error inside that script only.
#include <gtest/gtest.h>

#include <string>

#include "fake_services.h"

using scripttest::ScriptFixture;

namespace {

// A script that counts the joins it sees: it must go on running beside a faulty one.
const char* const kWitness = R"(
joins = 0
function on_join(p) joins = joins + 1; server.log("witness " .. joins) end
)";

}  // namespace

// Builds a script with one test per name. Despite its name, the list "missing" collects the names
// that do exist, so it has to stay empty.
TEST(ScriptSandbox, ForbiddenNamesAreAbsent) {
    const char* const names[] = {"io",         "debug",       "package",    "dofile",     "loadfile",
                                 "require",    "string.dump", "os.execute", "os.exit",    "os.getenv",
                                 "os.remove",  "os.rename",   "os.tmpname", "os.setlocale"};
    std::string source = "missing = {}\n";
    for (const char* n : names) source += std::string("if ") + n + " ~= nil then missing[#missing+1] = '" + n + "' end\n";
    // The asserts check the other side: the time functions of os and the ordinary libraries must
    // still be there.
    source += R"(
assert(type(os.time()) == "number" and type(os.clock()) == "number" and type(os.date("%Y")) == "string")
assert(string.rep and table.concat and math.floor and utf8.char and coroutine.wrap)
server.log("present: " .. table.concat(missing, ","))
)";
    ScriptFixture f;
    f.load({{"names", source}});
    ASSERT_TRUE(f.status(0).running) << f.status(0).reason;
    EXPECT_EQ(f.fake.logged("[names] present: "), 1);
    // The count above would also match a line with names after the colon; the exact comparison
    // shows that the list is empty.
    EXPECT_EQ(f.fake.logs.back(), "[names] present: ");
}

TEST(ScriptSandbox, LoadTakesTextChunksOnly) {
    ScriptFixture f;
    // The escapes in the raw string are read by Lua, not by C++. Binary chunks are refused both by
    // default and when mode "b" asks for them, and load returns nil and a message instead of
    // raising an error.
    f.load({{"loader", R"(
local ok, why = load("\27Lua\84\0\25\147\13\10\26\10\4\8\8\120\86\0\0\0\0\0\0\0\0\0\0\0\40\119\64\1")
server.log("binary: " .. tostring(ok) .. " " .. tostring(why))
local ok2, why2 = load("\27Lua", "x", "b")
server.log("binary asked: " .. tostring(ok2) .. " " .. tostring(why2))
local f = load("return 1 + 2")
server.log("text: " .. f())
)"}});
    ASSERT_TRUE(f.status(0).running) << f.status(0).reason;
    EXPECT_EQ(f.fake.logged("binary: nil") + f.fake.logged("binary asked: nil"), 2);
    EXPECT_EQ(f.fake.logged("attempt to load a binary chunk"), 2);
    EXPECT_EQ(f.fake.logged("[loader] text: 3"), 1);
}

TEST(ScriptSandbox, CollectGarbageKeepsOnlyHarmlessOptions) {
    ScriptFixture f;
    // Stopping the collector raises an error, and isrunning afterwards shows that it had no
    // effect. A script without a collector would let its garbage pile up to the memory limit.
    f.load({{"gc", R"(
assert(collectgarbage("count") > 0)
collectgarbage()
collectgarbage("step")
local ok, why = pcall(collectgarbage, "stop")
server.log("stop: " .. tostring(ok) .. " " .. why)
assert(collectgarbage("isrunning"))
)"}});
    ASSERT_TRUE(f.status(0).running) << f.status(0).reason;
    EXPECT_EQ(f.fake.logged("stop: false") , 1);
    EXPECT_EQ(f.fake.logged("not allowed"), 1);
}

TEST(ScriptSandbox, PrintGoesToTheLogWithTheScriptsName) {
    ScriptFixture f;
    // The arguments are turned into text and joined with tabs, as in standard Lua, including nil
    // and true.
    f.load({{"talk", "print('a', 1, nil, true)"}});
    EXPECT_EQ(f.fake.logged("[talk] a\t1\tnil\ttrue"), 1);
}

// Each fault is stopped with an error that names the script, and leaves the
// host, the witness script and the faulty script itself able to run again.
TEST(ScriptSandbox, FaultsStayInsideTheirScript) {
    // In the Lua recursion the addition after the call prevents a tail call, so each level really
    // uses stack. The loop that catches its errors shows that pcall cannot swallow the time limit
    // for good: the stop has to get through to the host.
    struct Case {
        const char* what;
        const char* body;      // the body of on_join
        const char* expected;  // in the logged error
    } cases[] = {
        {"string.rep exhausts memory", "local s = string.rep('x', 64 * 1024 * 1024)", "not enough memory"},
        {"a growing table exhausts memory", "local t = {} for i = 1, 1e9 do t[i] = i end", "not enough memory"},
        {"deep Lua recursion", "local function f(n) return 1 + f(n + 1) end f(1)", "scripts/bad.lua"},
        {"deep C recursion", "local t = setmetatable({}, {__index = function(t, k) return t[k] end}) local x = t.a",
         "stack overflow"},
        {"an endless loop", "while true do end", "stopped: ran longer than 5 ms"},
        {"an endless loop that catches its errors",
         "while true do pcall(function() while true do end end) end", "stopped: ran longer than 5 ms"},
        {"an endless loop in a coroutine", "coroutine.wrap(function() while true do end end)()", "stopped"},
        {"a plain error", "error('boom')", "scripts/bad.lua:2: boom"},
        {"an error object that is a table", "error({})", "scripts/bad.lua:2: error object is a table value"},
        {"an error without a place", "error('bare', 0)", "scripts/bad.lua:2: bare"},
        {"an error in a loaded chunk", "load('error(\\'inner\\')', '=chunk')()", "chunk:1: inner"},
        {"a nil call", "undefined_function()", "attempt to call a nil value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFixture f;
        f.fake.add(3, "Alpha");
        f.load({{"bad", std::string("function on_join(p)\n  ") + c.body + "\nend\n"}, {"witness", kWitness}});
        script_on_join(f.host, 3);
        EXPECT_EQ(f.fake.logged(c.expected), 1) << (f.fake.logs.empty() ? "" : f.fake.logs.front());
        // Checked before the second join, so one fault makes one report. "witness" is loaded after
        // "bad" and must still get the same event.
        EXPECT_EQ(f.fake.logged("script bad: "), 1);
        EXPECT_EQ(f.fake.logged("witness 1"), 1);
        script_on_join(f.host, 3);  // both run again: one error is no reason to stop a script
        EXPECT_EQ(f.fake.logged("witness 2"), 1);
        EXPECT_TRUE(f.status(0).running);
        // Both failures count, although a repeated message need not be logged again.
        EXPECT_EQ(f.status(0).errors, 2);
    }
}

TEST(ScriptSandbox, FaultsInTimersAndCommandsStayInsideTheirScript) {
    ScriptFixture f;
    f.fake.add(1, "Bravo");
    f.load({{"bad", R"(
server.after(1, function() error("timer fault") end)
server.every(1, function() while true do end end)
server.command("crash", function(p, args) local x = nil; return x.y end, "fails")
)"},
            {"witness", std::string(kWitness) + std::string("ticks = 0\nserver.every(1, function() ticks = ticks + 1; server.log('tick ' .. ticks) end)\n")}});
    f.fake.now += 1.5;
    script_run_timers(f.host, f.fake.now);
    EXPECT_EQ(f.fake.logged("bad.lua:2: timer fault"), 1);
    EXPECT_EQ(f.fake.logged("stopped: ran longer"), 1);
    EXPECT_EQ(f.fake.logged("tick 1"), 1);
    // A command that fails still counts as handled. The caller only learns that it failed; the
    // error itself goes to the log.
    EXPECT_EQ(script_on_command(f.host, 1, "crash now"), CommandResult::Handled);
    EXPECT_EQ(f.fake.logged("attempt to index a nil value"), 1);
    EXPECT_EQ(f.fake.calls.back(), "tell 1 /crash failed");
    // The clock is now 2.5 seconds past the load, so the repeating timers are due again, including
    // the one that was stopped for running too long.
    f.fake.now += 1.0;
    script_run_timers(f.host, f.fake.now);
    EXPECT_EQ(f.fake.logged("tick 2"), 1);
    EXPECT_TRUE(f.status(0).running);
    EXPECT_TRUE(f.status(1).running);
}

TEST(ScriptSandbox, EachScriptHasItsOwnState) {
    ScriptFixture f;
    // "one" runs first, so its global and the removed string.upper would already be in place for
    // "two" if the states shared anything.
    f.load({{"one", "shared = 1\nstring.upper = nil\n"},
            {"two", "server.log('two sees ' .. tostring(shared) .. ' ' .. string.upper('x'))"}});
    EXPECT_EQ(f.fake.logged("two sees nil X"), 1);
}

// A hook that runs too long is only counted as an error, but a top level that does so leaves the
// script half set up, so it is disabled at once.
TEST(ScriptSandbox, TheTopLevelIsTimeLimitedToo) {
    ScriptFixture f;
    f.load({{"spin", "while true do end"}, {"witness", kWitness}});
    EXPECT_FALSE(f.status(0).running);
    EXPECT_NE(f.status(0).reason.find("stopped: ran longer than"), std::string_view::npos);
    EXPECT_TRUE(f.status(1).running);
}

// Backtracking patterns run in C, out of the time limit's reach: the costly
// ones are refused up front; the usual ones on chat lines, anchored ones and
// plain searches go through.
TEST(ScriptSandbox, CostlyPatternsAreRefused) {
    // The cost depends on the pattern and the subject. On 100000 letters without a 'b', '(.-)b'
    // would scan to the end from every start, about 5 billion steps. An anchored pattern has a
    // single start, and '.-.-b' is allowed on the short line.
    struct Case {
        const char* call;
        bool allowed;
    } cases[] = {
        {"string.find(long, '(.-)b')", false},
        {"long:match('.-.-.-b')", false},
        {"long:gsub('a*a*b', '')", false},
        {"string.gmatch(long, '(%w+)%s')", false},
        {"string.find(long, 'x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?x?')", false},
        {"string.find(long, '(.-)b', 1, true)", true},
        {"long:gsub('a+', 'b')", true},
        {"long:find('^a*b')", true},
        {"long:match('^(%w+)$')", true},
        {"line:match('^(%S+)%s+(.-)%s*$')", true},
        {"line:gsub('(%w+)', '<%1>')", true},
        {"line:find('.-.-b')", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ScriptFixture f;
        // The call runs under pcall, so a refusal logs false and the script goes on. An allowed
        // call logs true even when the pattern finds nothing, because only errors count here.
        f.load({{"pattern", std::string("long = string.rep('a', 100000)\nline = 'hello there, how are you'\n"
                                        "local ok, why = pcall(function() return ") +
                                c.call + " end)\nserver.log(tostring(ok) .. ' ' .. tostring(why))\n"}});
        ASSERT_TRUE(f.status(0).running) << f.status(0).reason;
        EXPECT_EQ(f.fake.logged(c.allowed ? "[pattern] true" : "[pattern] false"), 1) << f.fake.logs.back();
        if (!c.allowed) {
            EXPECT_EQ(f.fake.logged("pattern too costly for a subject of 100000 bytes"), 1);
        }
    }
}
