// Loading, the scripts' settings, error reports and disabling, reload and
// what the console lists.
#include <gtest/gtest.h>

#include <string>

#include "fake_services.h"

using scripttest::ScriptFixture;

// Names are split at commas, spaces and tabs around them are trimmed, and empty pieces are
// dropped: " a ,, b , " gives just a and b. An empty setting gives an empty list, not one empty
// name.
TEST(ScriptRuntime, NamesFromTheSetting) {
    struct Case {
        const char* setting;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"welcome", {"welcome"}},
        {"welcome, pm ,ratio", {"welcome", "pm", "ratio"}},
        {" a ,, b , ", {"a", "b"}},
        {"\tprotect\t", {"protect"}},
    };
    for (const Case& c : cases) EXPECT_EQ(script_names_from_setting(c.setting), c.names) << c.setting;
}

// The rows fail at different stages: the name, the file, the compiler and the first run. In each
// case the script stays listed with its reason, and the script after it loads as usual.
TEST(ScriptRuntime, ScriptsThatCannotLoadAreListedAsDisabled) {
    struct Case {
        const char* what;
        const char* name;
        const char* source;  // nullptr: no file
        const char* reason;
    } cases[] = {
        {"no file", "absent", nullptr, "cannot read scripts/absent.lua"},
        {"a syntax error", "syntax", "x = = 1", "scripts/syntax.lua:1:"},
        {"an error at the top", "top", "\n\nerror('top fault')", "scripts/top.lua:3: top fault"},
        {"a name that is a path", "../etc", "", "a script name is"},
        {"a binary file", "binary", "\x1bLua\x54", "attempt to load a binary chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFixture f;
        // A null source writes nothing, so the loader is given a name without a file behind it.
        if (c.source != nullptr) f.write(c.name, c.source);
        f.write("fine", "function on_join() end");
        f.host.options.names = {c.name, "fine"};
        // The load as a whole succeeds even though one script failed; the outcome for a single
        // script is in its status.
        ASSERT_TRUE(script_load_all(f.host));
        // The failed script keeps its place in the list, so index 0 is the bad one and index 1 is
        // "fine".
        ASSERT_EQ(script_count(f.host), 2u);
        EXPECT_FALSE(f.status(0).running);
        EXPECT_NE(f.status(0).reason.find(c.reason), std::string_view::npos) << f.status(0).reason;
        EXPECT_EQ(f.fake.logged("script " + std::string(c.name) + " disabled"), 1);
        EXPECT_TRUE(f.status(1).running);
        EXPECT_TRUE(script_listens(f.host, ScriptHook::Join));
    }
}

TEST(ScriptRuntime, SettingsComeFromTheScriptsOwnSection) {
    ScriptFixture f;
    // The section is named in lower case while the script is "Protect", and the key is written
    // "Distance" but asked for in two other spellings: case does not matter in either.
    f.config("[server]\nname = x\n[script.protect]\nDistance = 20\nmessage = \"keep off\"\n[script.other]\nsecret = 1\n");
    f.load({{"Protect", R"(
server.log(table.concat({tostring(server.setting("distance")), tostring(server.setting("DISTANCE")),
  tostring(server.setting("message")), tostring(server.setting("secret")), tostring(server.setting("name"))}, " "))
)"}});
    // The quotes around the message are not part of its value. Keys of another script's section
    // and of [server] read as nil, so a script sees no settings but its own.
    EXPECT_EQ(f.fake.logged("[Protect] 20 20 keep off nil nil"), 1) << (f.fake.logs.empty() ? "" : f.fake.logs.back());
}

TEST(ScriptRuntime, RepeatedErrorsAreCountedAndShownOnce) {
    ScriptFixture f;
    f.fake.add(0, "A");
    // The two faults are on different lines and have different messages, so each is reported once
    // on its own.
    f.load({{"flaky", "function on_join(p) error('same fault') end\nfunction on_spawn(p) error('other fault') end"}});
    for (int i = 0; i < 4; ++i) {
        f.fake.now += 20;  // spread out: no disabling
        script_on_join(f.host, 0);
    }
    script_on_spawn(f.host, 0);
    EXPECT_EQ(f.fake.logged("script flaky: scripts/flaky.lua:1: same fault"), 1);
    EXPECT_EQ(f.fake.logged("script flaky: scripts/flaky.lua:2: other fault"), 1);
    // Every failure is counted, logged or not: four joins and one spawn make 5.
    EXPECT_EQ(f.status(0).errors, 5);
    EXPECT_TRUE(f.status(0).running);
}

TEST(ScriptRuntime, TenFailuresInAMinuteDisable) {
    ScriptFixture f;
    f.fake.add(0, "A");
    // The random number makes each message of 'broken' different, while 'slow' repeats one
    // message. Both end up disabled, so the limit counts failures and not distinct messages.
    f.load({{"broken", "function on_join(p) error('fault ' .. math.random()) end\nserver.command('x', function() end)"},
            {"slow", "function on_join(p) error('slow fault') end"}});
    // Both scripts fail in every round. From the first failure to the tenth the clock moves 5 *
    // 0.1 + 4 * 7 = 28.5 seconds, well within a minute.
    for (int i = 0; i < 10; ++i) {
        // This is checked before the call, so nine failures still leave the script running and the
        // tenth is the one that disables it.
        EXPECT_TRUE(f.status(0).running) << i;
        script_on_join(f.host, 0);  // 'broken' fails at once, ten times within a second
        f.fake.now += (i % 2 == 0) ? 0.1 : 7.0;  // 'slow' fails ten times over 35 s too
    }
    EXPECT_FALSE(f.status(0).running);
    EXPECT_NE(f.status(0).reason.find("10 errors within a minute"), std::string_view::npos);
    EXPECT_EQ(f.fake.logged("script broken disabled: 10 errors within a minute"), 1);
    EXPECT_FALSE(f.status(1).running);
    // Its command is gone with it.
    EXPECT_EQ(script_on_command(f.host, 0, "x"), CommandResult::NotFound);
    // Both scripts that defined on_join are disabled, so the hook is no longer listened to.
    EXPECT_FALSE(script_listens(f.host, ScriptHook::Join));
}

TEST(ScriptRuntime, FailuresSpreadOverMoreThanAMinuteDoNotDisable) {
    ScriptFixture f;
    f.fake.add(0, "A");
    f.load({{"rare", "function on_join(p) error('rare') end"}});
    // Ten failures in a row have nine gaps between them, 9 * 6.7 = 60.3 seconds, so no minute ever
    // holds ten of the thirty.
    for (int i = 0; i < 30; ++i) {
        script_on_join(f.host, 0);
        f.fake.now += 6.7;  // ten failures span a little over a minute
    }
    EXPECT_TRUE(f.status(0).running);
    // The total keeps failures that are too old to count towards disabling.
    EXPECT_EQ(f.status(0).errors, 30);
}

TEST(ScriptRuntime, ReloadStartsEveryScriptAfresh) {
    ScriptFixture f;
    f.fake.add(0, "A");
    // The script adds to n if it finds one, so a Lua state that outlived the reload would log
    // "loaded 2".
    f.load({{"counter", "n = (n or 0) + 1\nserver.log('loaded ' .. n)\nserver.every(1, function() end)\n"
                        "server.command('count', function() return tostring(n) end)"},
            {"broken", "function on_join() error('x') end"}});
    // The clock stands still here, so these ten failures fall within a minute and disable 'broken'
    // before the reload.
    for (int i = 0; i < 10; ++i) script_on_join(f.host, 0);
    ASSERT_FALSE(f.status(1).running);
    // Cleared so that the check for an empty list below speaks of the reload alone. The log is not
    // cleared, and so "loaded 1" is counted twice.
    f.fake.calls.clear();
    f.write("broken", "function on_join() server.log('mended') end");
    ASSERT_TRUE(script_load_all(f.host));
    EXPECT_EQ(f.fake.logged("loaded 1"), 2);  // a fresh state: n started from nothing again
    EXPECT_TRUE(f.fake.calls.empty());        // nothing in the game was touched
    EXPECT_TRUE(f.status(1).running);
    EXPECT_EQ(f.status(1).errors, 0);
    // The command is registered anew by the second load and its old entry is gone, so there is one
    // and not two.
    EXPECT_EQ(f.host.commands.size(), 1u);
    script_on_join(f.host, 0);
    EXPECT_EQ(f.fake.logged("mended"), 1);
}

// The hook calls the console, and the console asks for a reload while the script's own function is
// still running. The load has to be refused, since it would replace the very Lua state that is
// waiting for the answer.
TEST(ScriptRuntime, NoReloadFromInsideAScript) {
    ScriptFixture f;
    // Starts as true, so only a refusal that really came from inside the hook can turn it false.
    bool reloaded = true;
    f.fake.on_console = [&](std::string_view line, std::string& out) {
        if (line == "reload") reloaded = script_load_all(f.host);
        out = reloaded ? "reloaded" : "refused";
    };
    f.load({{"self", "function on_join() server.log(server.console('reload')) end"}});
    f.fake.add(0, "A");
    script_on_join(f.host, 0);
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(f.fake.logged("[self] refused"), 1);
    EXPECT_TRUE(f.status(0).running);
}

TEST(ScriptRuntime, StatusShowsMemoryAndTime) {
    ScriptFixture f;
    f.fake.add(0, "A");
    // The global string keeps 100000 bytes in use after the load, which gives the memory check its
    // lower bound; the loop gives the hook time that can be measured.
    f.load({{"busy", "big = string.rep('x', 100000)\nfunction on_join() local s = 0 for i = 1, 1e5 do s = s + i end end"}});
    script_on_join(f.host, 0);
    const ScriptStatus st = f.status(0);
    EXPECT_EQ(st.name, "busy");
    EXPECT_TRUE(st.running);
    EXPECT_GT(st.memory, 100000u);
    EXPECT_LT(st.memory, f.host.options.memory_limit);
    EXPECT_GT(st.hook_seconds, 0.0);
}

TEST(ScriptRuntime, MemoryLimitIsPerScript) {
    ScriptFixture f;
    f.host.options.memory_limit = 4u << 20;
    f.fake.add(0, "A");
    // "hog" keeps a megabyte from each join, so six of them cannot fit in its 4 MiB. "other"
    // builds a string of the same size but drops it, so it stays within its own limit however
    // often it runs.
    f.load({{"hog", "keep = {}\nfunction on_join() keep[#keep + 1] = string.rep('y', 1 << 20) end"},
            {"other", "function on_join() local other = string.rep('z', 1 << 20) server.log('other fine') end"}});
    for (int i = 0; i < 6; ++i) script_on_join(f.host, 0);
    // The report gives the script's path without a line number. How many joins fail is left open.
    EXPECT_GE(f.fake.logged("script hog: scripts/hog.lua: not enough memory"), 1);
    EXPECT_EQ(f.fake.logged("other fine"), 6);
    // An allocation that would pass the limit is refused, so the figure stays within it even after
    // failures.
    EXPECT_LE(f.status(0).memory, f.host.options.memory_limit);
}
