// What a script sees of the server: the `server` table, player handles and
// timer handles. Every function checks its arguments before it calls the
// services, and raises its errors before anything with a destructor exists.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "script/script_state.h"

namespace {

// These strings are registry keys. new_metatable stores each metatable under its name, and
// luaL_checkudata compares an argument's metatable with the one stored there, so creating and
// checking must use the same constant.
constexpr const char* kPlayerType = "vxg.player";
constexpr const char* kTimerType = "vxg.timer";
constexpr const char* kHandleCache = "vxg.players";  // registry: slot -> handle of its current player
constexpr size_t kMaxCommandName = 32;

// The whole content of a player userdata. The metatable has no __gc, so the struct must stay free
// of anything that needs a destructor. The generation separates successive players in one slot: a
// handle {3, 7} is stale once slot 3 reports generation 8.
struct PlayerHandle {
    int32_t slot = 0;
    uint32_t generation = 0;
};

// Holds the timer's id and not its address, because the script's timer vector can move its
// elements when it grows.
struct TimerHandle {
    int32_t id = 0;
};

// Looked up on every call, so the API can be opened before the services are connected. luaL_error
// does not return, which is why the dereference below it never sees null.
ScriptServices& services(lua_State* L) {
    ScriptServices* s = script_of(L)->host->services;
    if (s == nullptr) luaL_error(L, "the server functions are not connected");
    return *s;
}

// Clamps where a plain cast would wrap: 4294967301 would turn into 5 and hit a real coordinate,
// but here it becomes INT_MAX.
int to_int(lua_Integer v) { return static_cast<int>(std::clamp<lua_Integer>(v, INT_MIN, INT_MAX)); }

int check_int(lua_State* L, int arg) { return to_int(luaL_checkinteger(L, arg)); }

// The view borrows Lua's own string, so it is valid while the argument stays on the stack. Since
// the length is carried along, zero bytes inside the text survive.
std::string_view check_text(lua_State* L, int arg) {
    size_t len = 0;
    const char* s = luaL_checklstring(L, arg, &len);
    return {s, len};
}

int check_team(lua_State* L, int arg) {
    // Compared at full width before narrowing, so 4294967296 is refused and does not pass as team
    // 0.
    const lua_Integer t = luaL_checkinteger(L, arg);
    if (t != 0 && t != 1) luaL_argerror(L, arg, "team 0 or 1");
    return static_cast<int>(t);
}

// The view of the handle's player, or false when that player has left.
bool handle_view(lua_State* L, const PlayerHandle& h, ScriptPlayerView& v) {
    // player() has to fill `v` before the generation can be compared, so the order of the two
    // operands matters.
    return services(L).player(h.slot, v) && v.generation == h.generation;
}

// The reference points into the userdata itself and stays good while that argument is on the
// stack.
const PlayerHandle& check_player(lua_State* L, int arg) {
    return *static_cast<const PlayerHandle*>(luaL_checkudata(L, arg, kPlayerType));
}

// The handle of a player still here, for the methods.
int present_player(lua_State* L) {
    const PlayerHandle& h = check_player(L, 1);
    ScriptPlayerView v;
    // Checked again on every method call, because a script may keep a handle long after the player
    // has gone and the slot may belong to someone else by then.
    if (!handle_view(L, h, v)) luaL_error(L, "player has left");
    return h.slot;
}

int player_tell(lua_State* L) {
    const int slot = present_player(L);
    services(L).tell(slot, check_text(L, 2));
    return 0;
}

int player_kick(lua_State* L) {
    const int slot = present_player(L);
    size_t len = 0;
    // A missing or nil reason takes the default instead of raising an error; a value that is
    // neither string nor number still raises.
    const char* reason = luaL_optlstring(L, 2, "", &len);
    services(L).kick(slot, std::string_view(reason, len));
    return 0;
}

int player_set_health(lua_State* L) {
    const int slot = present_player(L);
    services(L).set_health(slot, check_int(L, 2));
    return 0;
}

// Accepts the half-open range from 0 to `high`: with 512, 511.5 passes and 512 is refused. The
// isfinite test is needed for NaN, which would slip through both comparisons because each of them
// is false for it.
double check_coordinate(lua_State* L, int arg, double high) {
    const lua_Number n = luaL_checknumber(L, arg);
    if (!std::isfinite(n) || n < 0 || n >= high) luaL_argerror(L, arg, "a position inside the map");
    return n;
}

int player_teleport(lua_State* L) {
    const int slot = present_player(L);
    // All three coordinates are checked before the service is called, so a bad z cannot leave the
    // player half moved.
    const double x = check_coordinate(L, 2, 512);
    const double y = check_coordinate(L, 3, 512);
    const double z = check_coordinate(L, 4, 64);
    services(L).teleport(slot, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    return 0;
}

int player_refill(lua_State* L) {
    const int slot = present_player(L);
    services(L).refill(slot);
    return 0;
}

// Fields of a present player; nil for every field once the player has left.
int player_index(lua_State* L) {
    const PlayerHandle& h = check_player(L, 1);
    const char* key = luaL_checkstring(L, 2);
    static const struct {
        const char* name;
        lua_CFunction fn;
    } kMethods[] = {{"tell", player_tell},
                    {"kick", player_kick},
                    {"set_health", player_set_health},
                    {"teleport", player_teleport},
                    {"refill", player_refill}};
    // Methods are resolved before the player is looked up. A call on a departed player thus
    // reaches the method and raises "player has left", where a nil here would give Lua's less
    // helpful error about calling a nil value.
    for (const auto& m : kMethods) {
        if (std::strcmp(key, m.name) == 0) {
            lua_pushcfunction(L, m.fn);  // they refuse a departed player themselves
            return 1;
        }
    }
    ScriptPlayerView v;
    // Lua adjusts the result of __index to one value, so returning none reads as nil in the
    // script. An unknown key ends the same way.
    if (!handle_view(L, h, v)) return 0;
    // lua_pushstring copies its text, so the strings pushed from the local view outlive it.
    if (std::strcmp(key, "id") == 0) lua_pushinteger(L, v.id);
    else if (std::strcmp(key, "name") == 0) lua_pushstring(L, v.name);
    else if (std::strcmp(key, "team") == 0) lua_pushinteger(L, v.team);
    else if (std::strcmp(key, "alive") == 0) lua_pushboolean(L, v.alive);
    else if (std::strcmp(key, "health") == 0) lua_pushinteger(L, v.health);
    else if (std::strcmp(key, "score") == 0) lua_pushinteger(L, v.score);
    else if (std::strcmp(key, "kills") == 0) lua_pushinteger(L, v.kills);
    else if (std::strcmp(key, "deaths") == 0) lua_pushinteger(L, v.deaths);
    else if (std::strcmp(key, "x") == 0) lua_pushnumber(L, v.x);
    else if (std::strcmp(key, "y") == 0) lua_pushnumber(L, v.y);
    else if (std::strcmp(key, "z") == 0) lua_pushnumber(L, v.z);
    else if (std::strcmp(key, "admin") == 0) lua_pushboolean(L, v.admin);
    else if (std::strcmp(key, "ping") == 0) lua_pushinteger(L, v.ping);
    else if (std::strcmp(key, "address") == 0) lua_pushstring(L, v.address);
    else return 0;
    return 1;
}

// Works for a departed player too, using the slot kept in the handle, so that printing an old
// handle gives "player 3 (left)" and not an error.
int player_tostring(lua_State* L) {
    const PlayerHandle& h = check_player(L, 1);
    ScriptPlayerView v;
    if (handle_view(L, h, v)) lua_pushfstring(L, "player %d (%s)", static_cast<int>(h.slot), v.name);
    else lua_pushfstring(L, "player %d (left)", static_cast<int>(h.slot));
    return 1;
}

int player_eq(lua_State* L) {
    // luaL_testudata gives null for another kind of userdata, so comparing a player with a timer
    // yields false where luaL_checkudata would raise.
    const PlayerHandle* a = static_cast<const PlayerHandle*>(luaL_testudata(L, 1, kPlayerType));
    const PlayerHandle* b = static_cast<const PlayerHandle*>(luaL_testudata(L, 2, kPlayerType));
    lua_pushboolean(L, a != nullptr && b != nullptr && a->slot == b->slot && a->generation == b->generation);
    return 1;
}

// Marks the timer and leaves the vector's elements in place, so cancelling from inside a callback
// shifts nothing. An id no longer in the list matches nothing and the call has no effect.
int timer_cancel(lua_State* L) {
    const TimerHandle* t = static_cast<const TimerHandle*>(luaL_checkudata(L, 1, kTimerType));
    for (ScriptTimer& timer : script_of(L)->timers)
        if (timer.id == t->id) timer.cancelled = true;
    return 0;
}

int add_timer(lua_State* L, bool repeat) {
    const lua_Number seconds = luaL_checknumber(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // Zero is allowed for a one-shot but not for a repeating timer: an interval of 0 is what a
    // one-shot stores below, so the two could not be told apart.
    if (!std::isfinite(seconds) || seconds < 0 || (repeat && seconds <= 0))
        luaL_argerror(L, 1, repeat ? "seconds above 0" : "seconds, 0 or more");
    Script* sc = script_of(L);
    // Tested before the handle and the function reference are created, so a refusal leaves nothing
    // behind. Cancelled timers count for as long as they remain in the vector.
    if (sc->timers.size() >= kMaxTimers) luaL_error(L, "too many timers (at most %d)", static_cast<int>(kMaxTimers));
    const double now = services(L).time();
    // The userdata is allocated before the timer is listed, so an out-of-memory error here cannot
    // leave a timer whose script never got a handle.
    TimerHandle* handle = static_cast<TimerHandle*>(lua_newuserdatauv(L, sizeof(TimerHandle), 0));
    luaL_setmetatable(L, kTimerType);
    // luaL_ref pops the value it stores, so it is given a copy; the handle is then back on top as
    // the return value. The reference also keeps the function from being garbage collected.
    lua_pushvalue(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    ScriptTimer t;
    t.id = sc->next_timer++;
    // `due` is an absolute time: after(2.5) called at time 100 stores due 102.5 and interval 0,
    // while every(2.5) stores the same due with interval 2.5.
    t.due = now + seconds;
    t.interval = repeat ? seconds : 0.0;
    t.ref = ref;
    t.round = sc->timer_round;  // one added by a timer waits for the next frame
    sc->timers.push_back(t);
    handle->id = t.id;
    return 1;
}

int server_after(lua_State* L) { return add_timer(L, false); }
int server_every(lua_State* L) { return add_timer(L, true); }

int server_say(lua_State* L) {
    services(L).say(check_text(L, 1));
    return 0;
}

int server_team_say(lua_State* L) {
    const int team = check_team(L, 1);
    services(L).team_say(team, check_text(L, 2));
    return 0;
}

int server_players(lua_State* L) {
    ScriptServices& s = services(L);
    lua_createtable(L, kMaxPlayersForScripts, 0);
    int n = 0;
    // Builds a dense list from 1, not one indexed by slot: players in slots 0, 3 and 7 land at 1,
    // 2 and 3, so ipairs and # work on it.
    for (int slot = 0; slot < kMaxPlayersForScripts; ++slot) {
        ScriptPlayerView v;
        if (!s.player(slot, v)) continue;
        script_push_player(L, slot);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int server_player(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    // The range is tested before the cast to int. An id out of range gives nil, just like an empty
    // slot, and not an error.
    if (id < 0 || id >= kMaxPlayersForScripts) {
        lua_pushnil(L);
        return 1;
    }
    script_push_player(L, static_cast<int>(id));
    return 1;
}

// Uses explicit ASCII ranges so the answer does not depend on the locale. Refusing zero bytes also
// means the %s in the caller's error messages prints the whole name.
bool valid_command_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxCommandName) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

int server_command(lua_State* L) {
    const std::string_view name = check_text(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    size_t help_len = 0;
    const char* help = luaL_optlstring(L, 3, "", &help_len);
    if (!valid_command_name(name))
        luaL_argerror(L, 1, "a command name is 1 to 32 letters, digits, '_' or '-'");
    Script* sc = script_of(L);
    ScriptHost& h = *sc->host;
    // Every check that can refuse the command comes before luaL_ref and push_back, so a refused
    // registration leaves neither a reference nor a list entry. name.data() can be printed with %s
    // because Lua ends its strings with a zero byte.
    if (services(L).builtin_command(name)) luaL_error(L, "chat command /%s is the server's own", name.data());
    for (const ScriptCommandInfo& c : h.commands) {
        // The comparison is case-sensitive and ignores who owns the entry, so a script that
        // registers the same name twice is refused as well.
        if (c.name != name) continue;
        const char* owner = h.scripts[static_cast<size_t>(c.script)]->name.c_str();
        luaL_error(L, "chat command /%s is taken by script %s", name.data(), owner);
    }
    lua_pushvalue(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // Name and help are copied because the views point into Lua strings that may be collected
    // later. The script's index is what script_drop_registrations uses to find the entry again.
    h.commands.push_back(ScriptCommandInfo{std::string(name), std::string(help, help_len), sc->index, ref});
    return 0;
}

int check_coord(lua_State* L, int arg) { return check_int(L, arg); }

int server_block(lua_State* L) {
    const int x = check_coord(L, 1), y = check_coord(L, 2), z = check_coord(L, 3);
    // The 64-bit result leaves room for a negative "no block" answer beside every colour. Black is
    // 0 and is returned as 0, which counts as true in Lua, so a script can test the result
    // directly.
    const int64_t colour = services(L).block(x, y, z);
    if (colour < 0) lua_pushnil(L);
    else lua_pushinteger(L, colour);
    return 1;
}

int server_build(lua_State* L) {
    const int x = check_coord(L, 1), y = check_coord(L, 2), z = check_coord(L, 3);
    // Keeps the low 24 bits and drops the rest without an error: 0xFF112233 becomes 0x112233, and
    // -1 becomes 0xFFFFFF.
    const uint32_t colour = static_cast<uint32_t>(luaL_checkinteger(L, 4)) & 0xFFFFFFu;
    lua_pushboolean(L, services(L).build(x, y, z, colour));
    return 1;
}

int server_dig(lua_State* L) {
    const int x = check_coord(L, 1), y = check_coord(L, 2), z = check_coord(L, 3);
    lua_pushboolean(L, services(L).dig(x, y, z));
    return 1;
}

int server_console(lua_State* L) {
    const std::string_view line = check_text(L, 1);
    ScriptServices& s = services(L);
    // The buffer belongs to the host, not to this function: lua_pushlstring can raise on lack of
    // memory, and a local std::string might then never be destroyed. It is cleared first because
    // it still holds the previous call's output.
    std::string& out = script_of(L)->host->console_out;
    out.clear();
    s.console(line, out);
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

int server_time(lua_State* L) {
    lua_pushnumber(L, services(L).time());
    return 1;
}

int server_map(lua_State* L) {
    // Pushed with its length, since a string_view need not end in a zero byte.
    const std::string_view m = services(L).map();
    lua_pushlstring(L, m.data(), m.size());
    return 1;
}

int server_mode(lua_State* L) {
    const std::string_view m = services(L).mode();
    lua_pushlstring(L, m.data(), m.size());
    return 1;
}

int server_team_score(lua_State* L) {
    const int team = check_team(L, 1);
    lua_pushinteger(L, services(L).team_score(team));
    return 1;
}

int server_base(lua_State* L) {
    const int team = check_team(L, 1);
    float x = 0, y = 0, z = 0;
    // Gives three numbers on success and a single nil otherwise, so a script that assigns x, y and
    // z needs to test only x.
    if (!services(L).base(team, x, y, z)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, z);
    return 3;
}

int server_max_players(lua_State* L) {
    lua_pushinteger(L, services(L).max_players());
    return 1;
}

int server_log(lua_State* L) {
    const std::string_view text = check_text(L, 1);
    Script* sc = script_of(L);
    ScriptServices& s = services(L);
    // The line is put together on the Lua stack, so no C++ string is alive if an allocation
    // raises. The text is pushed apart from the format, which keeps its percent signs and zero
    // bytes intact.
    lua_pushfstring(L, "[%s] ", sc->name.c_str());
    lua_pushlstring(L, text.data(), text.size());
    lua_concat(L, 2);
    size_t len = 0;
    const char* line = lua_tolstring(L, -1, &len);
    // The view is into the string on top of the stack, so it is good for the length of this call.
    s.log(std::string_view(line, len));
    return 0;
}

int server_setting(lua_State* L) {
    const std::string_view key = check_text(L, 1);
    // Names match without regard to case, and the first match wins. The value comes back as a
    // string even if it looks like a number.
    for (const auto& [name, value] : script_of(L)->settings) {
        if (name.size() != key.size()) continue;
        bool same = true;
        // The casts to unsigned char are required: tolower is undefined for negative values other
        // than EOF, which bytes above 127 would be where char is signed.
        for (size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(key[i]));
        if (!same) continue;
        lua_pushlstring(L, value.data(), value.size());
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

// Leaves the new metatable on the stack for the caller to extend or pop.
void new_metatable(lua_State* L, const char* type, const luaL_Reg* fns) {
    luaL_newmetatable(L, type);
    luaL_setfuncs(L, fns, 0);
    lua_pushstring(L, type);
    lua_setfield(L, -2, "__metatable");  // a script cannot take the handles apart
}

}  // namespace

// Must run on a state before script_push_player does, because that function expects the metatable
// and the cache table made here.
void script_open_api(lua_State* L) {
    static const luaL_Reg kPlayerMeta[] = {
        {"__index", player_index}, {"__tostring", player_tostring}, {"__eq", player_eq}, {nullptr, nullptr}};
    new_metatable(L, kPlayerType, kPlayerMeta);
    lua_pop(L, 1);

    static const luaL_Reg kTimerMethods[] = {{"cancel", timer_cancel}, {nullptr, nullptr}};
    static const luaL_Reg kNone[] = {{nullptr, nullptr}};
    // Timers have no fields to compute, so __index is a plain method table here, while players
    // need a function.
    new_metatable(L, kTimerType, kNone);
    luaL_newlib(L, kTimerMethods);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);

    // The cache holds strong references, so a player's handle stays the same object even when no
    // script variable refers to it.
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kHandleCache);

    static const luaL_Reg kServer[] = {{"say", server_say},
                                       {"team_say", server_team_say},
                                       {"players", server_players},
                                       {"player", server_player},
                                       {"command", server_command},
                                       {"block", server_block},
                                       {"build", server_build},
                                       {"dig", server_dig},
                                       {"console", server_console},
                                       {"after", server_after},
                                       {"every", server_every},
                                       {"time", server_time},
                                       {"map", server_map},
                                       {"mode", server_mode},
                                       {"team_score", server_team_score},
                                       {"base", server_base},
                                       {"max_players", server_max_players},
                                       {"log", server_log},
                                       {"setting", server_setting},
                                       {nullptr, nullptr}};
    luaL_newlib(L, kServer);
    lua_setglobal(L, "server");
}

// Handles are kept per slot, so the same player is the same value (usable as
// a table key) and a hook call allocates nothing once a player has one.
void script_push_player(lua_State* L, int slot) {
    ScriptPlayerView v;
    // Exactly one value is pushed on every path, nil for an empty slot, so callers can rely on the
    // stack height.
    if (!services(L).player(slot, v)) {
        lua_pushnil(L);
        return;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kHandleCache);
    // Slots are shifted by one to fit Lua's arrays: slot 0 is stored at index 1.
    if (lua_rawgeti(L, -1, slot + 1) == LUA_TUSERDATA) {
        const PlayerHandle* h = static_cast<const PlayerHandle*>(lua_touserdata(L, -1));
        // A different generation means the slot has a new player. The cached handle is then
        // replaced and not updated, so a script still holding the old one sees a departed player,
        // not the newcomer.
        if (h->generation == v.generation) {
            lua_remove(L, -2);
            return;
        }
    }
    // Drops the nil or stale handle, leaving the cache table on top.
    lua_pop(L, 1);
    PlayerHandle* h = static_cast<PlayerHandle*>(lua_newuserdatauv(L, sizeof(PlayerHandle), 0));
    h->slot = slot;
    h->generation = v.generation;
    luaL_setmetatable(L, kPlayerType);
    lua_pushvalue(L, -1);
    // The stack is now cache, handle, copy, hence -3. Storing pops the copy, and removing the
    // cache below leaves just the handle.
    lua_rawseti(L, -3, slot + 1);
    lua_remove(L, -2);
}

// Takes the script's chat commands out of the host's list, which frees their names for
// registration. Entries are matched by index, so sc.index must still be the one they were
// registered under. The order of the remaining commands is kept, and the script's timers are not
// touched.
void script_drop_registrations(Script& sc) {
    std::vector<ScriptCommandInfo>& cmds = sc.host->commands;
    cmds.erase(std::remove_if(cmds.begin(), cmds.end(), [&](const ScriptCommandInfo& c) { return c.script == sc.index; }),
               cmds.end());
}
