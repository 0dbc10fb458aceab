// Script states: loading, the sandbox, the memory and time limits, errors,
// timers and what the console shows.
//
// Lua raises errors with longjmp, which skips C++ destructors: every Lua call
// that can raise (any allocation can) runs inside script_protected's pcall,
// and the C functions called from Lua hold no object with a destructor when
// they raise.
#include "script/script_state.h"

#include "platform/thread_clock.h"

#include <iniparser.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kHookCount = 1000;  // instructions between two looks at the clock
constexpr size_t kMaxMessage = 300;

// Caps the state's memory: an allocation over the limit fails, which Lua
// turns into a memory error inside this script only. Shrinking never fails.
void* script_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    Script* sc = static_cast<Script*>(ud);
    if (ptr == nullptr) osize = 0;  // then osize only says what kind of object
    if (nsize == 0) {
        std::free(ptr);
        sc->used -= osize;
        return nullptr;
    }
    if (nsize > osize && sc->used - osize + nsize > sc->limit) return nullptr;
    void* p = std::realloc(ptr, nsize);
    if (p == nullptr) return nullptr;
    sc->used = sc->used - osize + nsize;
    return p;
}

// "file:line:" of the innermost Lua function running, or the script's file.
void push_where(lua_State* L) {
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar) != 0; ++level) {
        if (lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushfstring(L, "%s: ", script_of(L)->file.c_str());
}

// Past the limit, every instruction raises again, so that a script
// catching the error with pcall cannot carry on.
void count_hook(lua_State* L, lua_Debug*) {
    Script* sc = script_of(L);
    const int64_t wall = script_clock_ns() - sc->call_start;
    // Read once early in a call; the time before it is taken as all its own.
    if (sc->cpu_base == 0) sc->cpu_base = platform_thread_cpu_ns() - wall;
    if (wall < sc->limit_ns || platform_thread_cpu_ns() - sc->cpu_base < sc->limit_ns) {
        lua_sethook(L, count_hook, LUA_MASKCOUNT, kHookCount);
        return;
    }
    lua_sethook(L, count_hook, LUA_MASKCOUNT, 1);
    if (sc->L != L) lua_sethook(sc->L, count_hook, LUA_MASKCOUNT, 1);
    push_where(L);
    lua_pushfstring(L, "stopped: ran longer than %d ms", sc->limit_ms);
    lua_concat(L, 2);
    lua_error(L);
}

// A message that starts with "<source>:<line>:" names its place already.
bool has_place(const char* msg) {
    const char* colon = std::strchr(msg, ':');
    while (colon != nullptr) {
        const char* p = colon + 1;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') ++p;
        if (p > digits && *p == ':') return true;
        colon = std::strchr(colon + 1, ':');
        if (colon != nullptr && colon - msg > 200) break;
    }
    return false;
}

// Gives every error a text with the place it happened.
int message_handler(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) {
        if (luaL_callmeta(L, 1, "__tostring") != 0 && lua_type(L, -1) == LUA_TSTRING) return 1;
        lua_pushfstring(L, "error object is a %s value", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    const char* msg = lua_tostring(L, 1);
    if (has_place(msg)) return 1;
    push_where(L);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
    return 1;
}

// The base library's print, to the server's log.
int sandbox_print(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    Script* sc = script_of(L);
    size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    if (sc->host->services != nullptr) {
        char prefix[80];
        const int p = std::snprintf(prefix, sizeof prefix, "[%s] ", sc->name.c_str());
        lua_pushlstring(L, prefix, p > 0 ? static_cast<size_t>(p) : 0);
        lua_pushlstring(L, text, len);
        lua_concat(L, 2);
        sc->host->services->log(std::string_view(lua_tostring(L, -1)));
    }
    return 0;
}

// load, for text chunks only: a binary chunk could break the interpreter.
int sandbox_load(lua_State* L) {
    // An env given as nil is not the same as none (the globals): keep which.
    const int args = lua_gettop(L) >= 4 ? 4 : 3;
    lua_settop(L, args);
    lua_pushstring(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// collectgarbage without "stop" (the heap would only grow to the limit) and
// without full collections, which the time limit cannot interrupt: "collect"
// and "step" take one incremental step.
int sandbox_collectgarbage(lua_State* L) {
    const char* opt = luaL_optstring(L, 1, "collect");
    if (std::strcmp(opt, "count") == 0) {
        const int kb = lua_gc(L, LUA_GCCOUNT, 0);
        const int b = lua_gc(L, LUA_GCCOUNTB, 0);
        lua_pushnumber(L, static_cast<lua_Number>(kb) + static_cast<lua_Number>(b) / 1024);
        return 1;
    }
    if (std::strcmp(opt, "isrunning") == 0) {
        lua_pushboolean(L, lua_gc(L, LUA_GCISRUNNING, 0));
        return 1;
    }
    if (std::strcmp(opt, "collect") == 0 || std::strcmp(opt, "step") == 0) {
        lua_pushboolean(L, lua_gc(L, LUA_GCSTEP, 0));
        return 1;
    }
    return luaL_error(L, "collectgarbage(\"%s\") is not allowed in scripts", opt);
}

// Lua's pattern matching backtracks in C, where the time limit cannot stop
// it: "(.-)b" against a long string without a b takes quadratic time, each
// further quantifier another power. A match is refused when its worst case
// (subject length to the power of the quantifiers that more pattern follows,
// one more when it is not anchored) is both superlinear and over the budget.
constexpr double kMatchBudget = 5e5;  // about 3 ms of the worst kind on this machine

double match_cost(const char* p, size_t plen, size_t n) {
    const char* end = p + plen;
    double cost = 1.0;
    const double len = static_cast<double>(n) + 1.0;
    if (p < end && *p == '^') ++p;
    else cost = len;
    while (p < end) {
        if (*p == '(' || *p == ')') {
            ++p;
            continue;
        }
        if (*p == '%') {
            if (p + 1 < end && p[1] == 'b') p += 4;
            else if (p + 1 < end && p[1] == 'f') {
                p += 2;
                if (p < end && *p == '[') {
                    ++p;
                    if (p < end && *p == '^') ++p;
                    do {
                        if (p < end && *p == '%') ++p;
                        if (p < end) ++p;
                    } while (p < end && *p != ']');
                    if (p < end) ++p;
                }
                continue;
            } else p += 2;
        } else if (*p == '[') {
            ++p;
            if (p < end && *p == '^') ++p;
            do {
                if (p < end && *p == '%') ++p;
                if (p < end) ++p;
            } while (p < end && *p != ']');
            if (p < end) ++p;
        } else {
            ++p;
        }
        if (p > end) break;
        if (p < end && (*p == '*' || *p == '+' || *p == '-' || *p == '?')) {
            const char q = *p++;
            // Only captures' ends and the end anchor after it: nothing to backtrack into.
            const char* rest = p;
            while (rest < end && *rest == ')') ++rest;
            const bool last = rest == end || (rest + 1 == end && *rest == '$');
            if (q == '?') cost *= 2.0;
            else if (!last) cost *= len;
        }
    }
    return cost;
}

int guarded_match(lua_State* L) {
    size_t n = 0, plen = 0;
    luaL_checklstring(L, 1, &n);
    const char* pattern = luaL_checklstring(L, 2, &plen);
    const bool plain = lua_toboolean(L, lua_upvalueindex(2)) != 0 && lua_toboolean(L, 4) != 0;
    if (!plain) {
        const double cost = match_cost(pattern, plen, n);
        if (cost > kMatchBudget && cost > static_cast<double>(n) * 4.0)
            return luaL_error(L, "pattern too costly for a subject of %d bytes", static_cast<int>(n));
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void guard_patterns(lua_State* L) {
    lua_getglobal(L, LUA_STRLIBNAME);
    for (const char* name : {"find", "match", "gmatch", "gsub"}) {
        lua_getfield(L, -1, name);
        lua_pushboolean(L, std::strcmp(name, "find") == 0);  // find's fourth argument asks for a plain search
        lua_pushcclosure(L, guarded_match, 2);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

void open_library(lua_State* L, const char* name, lua_CFunction open) {
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
}

// The libraries a script gets, and nothing that reaches files, processes,
// the interpreter's internals or other states.
void open_sandbox(lua_State* L) {
    open_library(L, LUA_GNAME, luaopen_base);
    open_library(L, LUA_STRLIBNAME, luaopen_string);
    open_library(L, LUA_TABLIBNAME, luaopen_table);
    open_library(L, LUA_MATHLIBNAME, luaopen_math);
    open_library(L, LUA_UTF8LIBNAME, luaopen_utf8);
    open_library(L, LUA_COLIBNAME, luaopen_coroutine);

    // os: the clock and the calendar only (no execute, exit, getenv, files).
    luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
    lua_createtable(L, 0, 3);
    for (const char* keep : {"time", "clock", "date"}) {
        lua_getfield(L, -2, keep);
        lua_setfield(L, -2, keep);
    }
    lua_pushvalue(L, -1);
    lua_setglobal(L, LUA_OSLIBNAME);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, LUA_OSLIBNAME);  // the full table is gone from the registry too
    lua_pop(L, 3);

    for (const char* gone : {"dofile", "loadfile", "require"}) {
        lua_pushnil(L);
        lua_setglobal(L, gone);
    }
    lua_getglobal(L, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);
    lua_getglobal(L, "load");
    lua_pushcclosure(L, sandbox_load, 1);
    lua_setglobal(L, "load");
    lua_register(L, "print", sandbox_print);
    lua_register(L, "collectgarbage", sandbox_collectgarbage);
    guard_patterns(L);
}

struct LoadJob {
    const std::string* source = nullptr;
};

int load_body(lua_State* L) {
    const LoadJob* job = static_cast<const LoadJob*>(lua_touserdata(L, 1));
    Script* sc = script_of(L);
    open_sandbox(L);
    script_open_api(L);
    char chunk_name[96];  // on the stack: an error below skips destructors
    std::snprintf(chunk_name, sizeof chunk_name, "@%s", sc->file.c_str());
    const int rc = luaL_loadbufferx(L, job->source->data(), job->source->size(), chunk_name, "t");
    if (rc != LUA_OK) return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

// Which hooks the script's globals define now (inside a protected call:
// pushing a name may allocate).
uint32_t find_hooks(lua_State* L) {
    uint32_t bits = 0;
    lua_pushglobaltable(L);
    for (size_t i = 0; i < static_cast<size_t>(ScriptHook::Count); ++i) {
        lua_pushstring(L, kScriptHookNames[i]);
        if (lua_rawget(L, -2) == LUA_TFUNCTION) bits |= 1u << i;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return bits;
}

int hooks_body(lua_State* L) {
    Script* sc = script_of(L);
    sc->hooks = find_hooks(L);
    return 0;
}

void recompute_listening(ScriptHost& h) {
    uint32_t bits = 0;
    for (const Script* sc : h.scripts)
        if (!sc->disabled) bits |= sc->hooks;
    h.listening = bits;
}

void log_line(ScriptHost& h, const std::string& line) {
    if (h.services != nullptr) h.services->log(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
}

void start_limit(Script& sc, double limit) {
    sc.call_start = script_clock_ns();
    sc.cpu_base = 0;
    sc.limit_ns = static_cast<int64_t>(limit * 1e9);
    sc.limit_ms = static_cast<int>(limit * 1000 + 0.5);
}

void close_state(Script& sc) {
    if (sc.L == nullptr) return;
    script_drop_registrations(sc);
    // Finalizers run while the state closes: under the time limit too.
    start_limit(sc, sc.host->options.hook_limit);
    lua_sethook(sc.L, count_hook, LUA_MASKCOUNT, kHookCount);
    ++sc.depth;
    lua_close(sc.L);
    --sc.depth;
    sc.L = nullptr;
    sc.timers.clear();
    sc.hooks = 0;
}

void disable(Script& sc, const std::string& why) {
    if (sc.disabled) return;
    sc.disabled = true;
    sc.reason = why;
    sc.hooks = 0;
    recompute_listening(*sc.host);
    log_line(*sc.host, "script " + sc.name + " disabled: " + why);
}

// Scripts disabled during a call keep their state until no call is under way.
void close_disabled(ScriptHost& h) {
    for (Script* sc : h.scripts)
        if (sc->disabled && sc->L != nullptr && sc->depth == 0) close_state(*sc);
}

bool read_file(const std::string& path, std::string& out, std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    char buf[8192];
    size_t n = 0;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) why = "read error";
    return !bad;
}

bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// The [script.<name>] sections (the parser keeps names in lower case).
void read_settings(ScriptHost& h) {
    std::FILE* probe = std::fopen(h.options.config_path.c_str(), "rb");
    if (probe == nullptr) return;
    std::fclose(probe);
    dictionary* d = iniparser_load(h.options.config_path.c_str());
    if (d == nullptr) return;  // start-up has said what is wrong with the file
    for (Script* sc : h.scripts) {
        std::string section = "script." + sc->name;
        for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const int n = iniparser_getsecnkeys(d, section.c_str());
        if (n <= 0) continue;
        std::vector<const char*> keys(static_cast<size_t>(n));
        if (iniparser_getseckeys(d, section.c_str(), keys.data()) == nullptr) continue;
        for (const char* key : keys) {
            const char* value = iniparser_getstring(d, key, nullptr);
            if (value == nullptr) continue;
            sc->settings.emplace_back(std::string(key + section.size() + 1), value);
        }
    }
    iniparser_freedict(d);
}

void load_one(ScriptHost& h, Script& sc) {
    if (!valid_name(sc.name)) {
        disable(sc, "a script name is letters, digits, '_' and '-' only");
        return;
    }
    std::string source, why;
    const std::string path = h.options.folder + "/" + sc.file;
    if (!read_file(path, source, why)) {
        disable(sc, "cannot read " + sc.file + ": " + why);
        return;
    }
    sc.limit = h.options.memory_limit;
    sc.L = lua_newstate(script_alloc, &sc);
    if (sc.L == nullptr) {
        disable(sc, "not enough memory for a state");
        return;
    }
    *static_cast<Script**>(lua_getextraspace(sc.L)) = &sc;
    LoadJob job{&source};
    const int errors_before = sc.error_total;
    if (!script_protected(sc, load_body, &job, h.options.load_limit)) {
        const std::string last = sc.errors.empty() || sc.error_total == errors_before ? "failed to load"
                                                                                       : sc.errors.back().message;
        disable(sc, last);
        close_state(sc);
        return;
    }
    script_protected(sc, hooks_body, nullptr, h.options.hook_limit);
}

std::string cut_message(const char* msg, size_t len) {
    if (len <= kMaxMessage) return std::string(msg, len);
    return std::string(msg, kMaxMessage) + "...";
}

}  // namespace

int64_t script_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double script_now(ScriptHost& h) {
    if (h.services != nullptr) return h.services->time();
    return static_cast<double>(script_clock_ns()) * 1e-9;
}

Script* script_of(lua_State* L) { return *static_cast<Script**>(lua_getextraspace(L)); }

bool script_protected(Script& sc, lua_CFunction body, void* ctx, double limit) {
    if (sc.L == nullptr || sc.disabled || sc.depth > 0) return false;
    ScriptHost& h = *sc.host;
    lua_State* L = sc.L;
    const int top = lua_gettop(L);
    start_limit(sc, limit);
    const int64_t begin = sc.call_start;
    lua_sethook(L, count_hook, LUA_MASKCOUNT, kHookCount);
    ++sc.depth;
    ++h.depth;
    lua_pushcfunction(L, message_handler);  // light C functions: nothing allocated yet
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, ctx);
    const int rc = lua_pcall(L, 1, 0, top + 1);
    std::string message;
    if (rc != LUA_OK) {
        size_t len = 0;
        const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
        if (rc == LUA_ERRMEM)
            message = sc.file + ": not enough memory (the limit is " + std::to_string(h.options.memory_limit >> 10) +
                      " KiB)";
        else if (msg != nullptr)
            message = cut_message(msg, len);
        else
            message = sc.file + ": error";
    }
    lua_settop(L, top);
    --sc.depth;
    --h.depth;

    const int64_t end = script_clock_ns();
    const int64_t second = end / 1000000000;
    const int slot = static_cast<int>(second % 60);
    if (sc.busy_second[slot] != second) {
        sc.busy_second[slot] = second;
        sc.busy_ns[slot] = 0;
    }
    sc.busy_ns[slot] += end - begin;

    if (rc != LUA_OK) script_fault(sc, message);
    if (h.depth == 0) close_disabled(h);
    return rc == LUA_OK;
}

void script_fault(Script& sc, const std::string& message) {
    ScriptHost& h = *sc.host;
    ++sc.error_total;
    bool seen = false;
    for (ScriptErrorCount& e : sc.errors) {
        if (e.message == message) {
            ++e.count;
            seen = true;
            break;
        }
    }
    if (!seen) {
        if (sc.errors.size() < kMaxErrorKinds) sc.errors.push_back({message, 1});
        log_line(h, "script " + sc.name + ": " + message);
    }
    const double now = script_now(h);
    sc.failures[sc.failure_count % kFailuresToDisable] = now;
    ++sc.failure_count;
    // The failure kFailuresToDisable back lies in the same ring slot as the newest did before.
    if (sc.failure_count >= kFailuresToDisable) {
        const double oldest = sc.failures[sc.failure_count % kFailuresToDisable];
        if (now - oldest < kFailureWindow)
            disable(sc, std::to_string(kFailuresToDisable) + " errors within a minute (last: " + message + ")");
    }
}

ScriptHost::ScriptHost() { text.reserve(256); }

ScriptHost::~ScriptHost() { script_unload_all(*this); }

std::vector<std::string> script_names_from_setting(std::string_view setting) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= setting.size()) {
        size_t comma = setting.find(',', start);
        if (comma == std::string_view::npos) comma = setting.size();
        std::string_view name = setting.substr(start, comma - start);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (!name.empty()) names.emplace_back(name);
        start = comma + 1;
    }
    return names;
}

void script_remember_config(ScriptHost& h, const char* path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) h.options.config_path.assign(path);
    else h.options.config_path.assign(full.native());
}

void script_start(ScriptHost& h, const char* names, uint32_t memory_mib) {
    h.options.folder.assign(".");
    h.options.names = script_names_from_setting(names);
    h.options.memory_limit = static_cast<size_t>(memory_mib) << 20;
    if (!h.options.names.empty()) script_load_all(h);
}

void script_unload_all(ScriptHost& h) {
    for (Script* sc : h.scripts) {
        close_state(*sc);
        delete sc;
    }
    h.scripts.clear();
    h.commands.clear();
    h.listening = 0;
}

bool script_load_all(ScriptHost& h) {
    if (h.depth > 0) return false;
    script_unload_all(h);
    for (const std::string& name : h.options.names) {
        Script* sc = new Script();
        sc->host = &h;
        sc->index = static_cast<int>(h.scripts.size());
        sc->name = name;
        sc->file = "scripts/" + name + ".lua";
        h.scripts.push_back(sc);
    }
    read_settings(h);
    for (Script* sc : h.scripts) load_one(h, *sc);
    recompute_listening(h);
    return true;
}

// Looks up the hooks again after code that may have defined new ones.
void script_refresh_hooks(Script& sc) {
    if (script_protected(sc, hooks_body, nullptr, sc.host->options.hook_limit)) recompute_listening(*sc.host);
}

size_t script_count(const ScriptHost& h) { return h.scripts.size(); }

ScriptStatus script_status(const ScriptHost& h, size_t index) {
    const Script& sc = *h.scripts[index];
    ScriptStatus st;
    st.name = sc.name;
    st.running = !sc.disabled && sc.L != nullptr;
    st.reason = sc.reason;
    const int64_t now = script_clock_ns() / 1000000000;
    int64_t busy = 0;
    for (int i = 0; i < 60; ++i)
        if (sc.busy_second[i] > now - 60) busy += sc.busy_ns[i];
    st.hook_seconds = static_cast<double>(busy) * 1e-9;
    st.memory = sc.used;
    st.errors = sc.error_total;
    return st;
}

// ----- Timers -----

namespace {

struct TimerJob {
    int ref = LUA_NOREF;
};

int timer_body(lua_State* L) {
    const TimerJob* job = static_cast<const TimerJob*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->ref);
    lua_call(L, 0, 0);
    return 0;
}

}  // namespace

void script_run_timers(ScriptHost& h, double now) {
    for (Script* sc : h.scripts) {
        if (sc->disabled || sc->L == nullptr) continue;
        // The timers due now, earliest first, each at most once per call; one
        // added or re-armed by a callback waits for the next frame.
        const uint64_t round = ++sc->timer_round;
        bool ran = false;
        for (;;) {
            ScriptTimer* next = nullptr;
            for (ScriptTimer& t : sc->timers) {
                if (t.cancelled || t.due > now || t.round == round) continue;
                if (next == nullptr || t.due < next->due) next = &t;
            }
            if (next == nullptr) break;
            next->round = round;
            if (next->interval > 0.0) {
                next->due += next->interval;
                if (next->due <= now) next->due = now + next->interval;  // behind: no burst to catch up
            } else {
                next->cancelled = true;
            }
            TimerJob job{next->ref};  // the vector may grow during the call
            ran = true;
            script_protected(*sc, timer_body, &job, h.options.hook_limit);
            if (sc->disabled || sc->L == nullptr) break;
        }
        if (sc->L == nullptr) continue;
        // Finished timers go; their callbacks are released.
        size_t keep = 0;
        for (size_t i = 0; i < sc->timers.size(); ++i) {
            if (sc->timers[i].cancelled) luaL_unref(sc->L, LUA_REGISTRYINDEX, sc->timers[i].ref);
            else sc->timers[keep++] = sc->timers[i];
        }
        sc->timers.resize(keep);
        if (ran) script_refresh_hooks(*sc);
    }
}
