#pragma once

// Inside the runtime: one script's Lua state and what the host keeps of it.
// Only src/script includes this (it brings in Lua).

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "script/script_host.h"

struct ScriptTimer {
    int id = 0;
    double due = 0.0;       // server clock
    double interval = 0.0;  // 0: runs once
    int ref = LUA_NOREF;    // the callback in the registry
    bool cancelled = false;
    uint64_t round = 0;     // the last script_run_timers call that ran it
};

struct ScriptErrorCount {
    std::string message;
    int count = 0;
};

constexpr int kMaxPlayersForScripts = 32;
// The global each ScriptHook is found under, in the enum's order.
inline constexpr const char* kScriptHookNames[] = {"on_join",    "on_leave",   "on_spawn",       "on_kill",
                                                   "on_map",     "on_round_end", "on_capture",   "on_chat",
                                                   "on_block",   "on_hit",     "on_team_change", "on_suspect"};
static_assert(sizeof kScriptHookNames / sizeof kScriptHookNames[0] == static_cast<size_t>(ScriptHook::Count));
constexpr int kFailuresToDisable = 10;
constexpr double kFailureWindow = 60.0;  // seconds
constexpr size_t kMaxTimers = 1024;      // per script
constexpr size_t kMaxErrorKinds = 64;    // distinct messages kept per script

struct Script {
    ScriptHost* host = nullptr;
    int index = 0;
    std::string name;
    std::string file;  // "scripts/<name>.lua", as errors name it
    lua_State* L = nullptr;
    size_t used = 0;   // bytes the allocator handed out
    size_t limit = 0;
    bool disabled = false;
    std::string reason;
    int depth = 0;           // calls into this state under way
    uint32_t hooks = 0;      // ScriptHook bits this script defines
    // The running call's time limit. It counts the processor time the game
    // thread spent on it, so a machine busy with other work does not stop
    // scripts: the wall clock is looked at first (cheap), the thread's
    // processor time only once the wall time is over the limit.
    int64_t call_start = 0;  // monotonic ns
    int64_t cpu_base = 0;    // thread processor time at the start, 0 = not read yet
    int64_t limit_ns = 0;
    int limit_ms = 0;        // for the message
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<ScriptTimer> timers;
    int next_timer = 1;
    uint64_t timer_round = 0;
    std::vector<ScriptErrorCount> errors;
    int error_total = 0;
    double failures[kFailuresToDisable] = {};  // times of the latest failures, a ring
    int failure_count = 0;
    int64_t busy_ns[60] = {};      // time its code ran, per second of the last minute
    int64_t busy_second[60] = {};  // which second each slot holds
};

// Monotonic nanoseconds.
int64_t script_clock_ns();
// The server clock when there is one (the fake's in tests), else monotonic seconds.
double script_now(ScriptHost& h);
Script* script_of(lua_State* L);

// Runs body(L) with ctx as its one light-userdata argument in a protected
// call, under the time limit, and accounts time and errors. False when it
// failed or the script cannot run now (disabled, or already running).
bool script_protected(Script& sc, lua_CFunction body, void* ctx, double limit);
// A fault outside a protected call's own error (a bad return value, say):
// shown once, counted towards disabling.
void script_fault(Script& sc, const std::string& message);

// Puts the `server` table, the player handle and timer metatables into a
// fresh state (inside a protected call).
void script_open_api(lua_State* L);
// Looks up the script's hooks again, after code that may have defined some.
void script_refresh_hooks(Script& sc);
// Pushes a handle for the player in `slot`, or nil when the slot is free.
void script_push_player(lua_State* L, int slot);
// Frees what the state refers to from the host (commands, timers).
void script_drop_registrations(Script& sc);
