// The entry points the game calls at its decision points and events: each
// calls the hook in every running script that defines it, in script order.
// A hook that fails counts as one that said nothing.
#include <cmath>
#include <cstdio>

#include "script/script_state.h"

namespace {

// Tests the bit that the last scan of the script's globals stored for this hook: bit i stands for
// enum value i and for entry i of kScriptHookNames, so the enum and the name table must keep the
// same order.
bool defines(const Script& sc, ScriptHook hook) {
    return !sc.disabled && sc.L != nullptr && (sc.hooks & (1u << static_cast<uint32_t>(hook))) != 0;
}

// What one hook call is given and what it answered.
struct HookJob {
    // One job lives on the caller's stack for a whole round of scripts and reaches hook_body as a
    // light userdata. Its text is only a view, so the characters must outlive the round.
    ScriptHook hook = ScriptHook::Join;
    int a = -1, b = -1, c = 0, d = 0, e = 0;  // players, kinds, coordinates, damage: as each hook wants
    std::string_view text;
    bool flag = false;
    // The answer: 0 nothing, 1 false, 2 a string (in the host's text), 3 a number.
    int answer = 0;
    lua_Number number = 0;
};

// Lua gets nil for a negative slot, so a script can test for a missing player: a kill with killer
// -1 arrives as (victim, nil, kind).
void push_player_or_nil(lua_State* L, int slot) {
    if (slot < 0) lua_pushnil(L);
    else script_push_player(L, slot);
}

int hook_body(lua_State* L) {
    HookJob* job = static_cast<HookJob*>(lua_touserdata(L, 1));
    // The stored bits may be out of date, as a script can reassign its globals at any time. If the
    // name no longer holds a function, the call succeeds with answer 0.
    if (lua_getglobal(L, kScriptHookNames[static_cast<size_t>(job->hook)]) != LUA_TFUNCTION) return 0;
    int n = 0;
    switch (job->hook) {
        case ScriptHook::Join:
        case ScriptHook::Leave:
        case ScriptHook::Spawn:
        case ScriptHook::Capture:
            push_player_or_nil(L, job->a);
            n = 1;
            break;
        case ScriptHook::Kill:
            push_player_or_nil(L, job->a);
            push_player_or_nil(L, job->b);
            lua_pushinteger(L, job->c);
            n = 3;
            break;
        case ScriptHook::Map:
            lua_pushlstring(L, job->text.data(), job->text.size());
            n = 1;
            break;
        case ScriptHook::RoundEnd:
            lua_pushinteger(L, job->a);
            n = 1;
            break;
        case ScriptHook::Chat:
            push_player_or_nil(L, job->a);
            lua_pushlstring(L, job->text.data(), job->text.size());
            lua_pushboolean(L, job->flag);
            n = 3;
            break;
        case ScriptHook::Block:
            push_player_or_nil(L, job->a);
            lua_pushinteger(L, job->b);
            lua_pushinteger(L, job->c);
            lua_pushinteger(L, job->d);
            lua_pushinteger(L, job->e);
            n = 5;
            break;
        case ScriptHook::Hit:
            push_player_or_nil(L, job->a);
            push_player_or_nil(L, job->b);
            lua_pushinteger(L, job->c);
            lua_pushinteger(L, job->d);
            n = 4;
            break;
        case ScriptHook::TeamChange:
            push_player_or_nil(L, job->a);
            lua_pushinteger(L, job->b);
            n = 2;
            break;
        case ScriptHook::Suspect:
            push_player_or_nil(L, job->a);
            lua_pushlstring(L, job->text.data(), job->text.size());
            n = 2;
            break;
        case ScriptHook::Count:
            break;
    }
    // Exactly one result is asked for: Lua pads a missing one with nil, which ends in the default
    // case and leaves answer at 0.
    lua_call(L, n, 1);
    switch (lua_type(L, -1)) {
        case LUA_TBOOLEAN:
            // Only false is an answer. Returning true means the same as returning nothing, so it
            // cannot overrule another script's refusal.
            if (lua_toboolean(L, -1) == 0) job->answer = 1;
            break;
        case LUA_TSTRING:
            if (job->hook == ScriptHook::Chat) {
                size_t len = 0;
                const char* s = lua_tolstring(L, -1, &len);
                // The Lua string may be collected once it leaves the stack, so the host keeps a
                // copy. On a second replacement this overwrites the text that job->text views;
                // that text was already copied into Lua when pushed, and script_on_chat points the
                // view at the new text right after the call.
                script_of(L)->host->text.assign(s, len);
                job->answer = 2;
            }
            break;
        case LUA_TNUMBER:
            if (job->hook == ScriptHook::Hit) {
                const lua_Number d = lua_tonumber(L, -1);
                // NaN would pass both range comparisons in script_on_hit and reach the cast to
                // int, which is undefined. Raising instead makes this a script failure, counted
                // like any other error, and the damage stays as it was.
                if (!std::isfinite(d)) luaL_error(L, "on_hit returned a damage that is not a finite number");
                job->number = d;
                job->answer = 3;
            }
            break;
        default:
            break;
    }
    return 0;
}

// Calls the hook in every script that defines it; `stop` ends the round on
// the answer that decides.
template <typename Stop>
void call_all(ScriptHost& h, HookJob& job, Stop stop) {
    if (!script_listens(h, job.hook)) return;
    for (size_t i = 0; i < h.scripts.size(); ++i) {
        Script& sc = *h.scripts[i];
        if (!defines(sc, job.hook)) continue;
        // The job is shared by the round: without the reset, a script that returns nothing would
        // seem to repeat the previous script's answer.
        job.answer = 0;
        // Also false while this script is already inside a call, so an event set off by its own
        // action skips it but still reaches the others. Changes earlier scripts made to the job
        // stay.
        if (!script_protected(sc, hook_body, &job, h.options.hook_limit)) continue;
        if (stop(job)) return;
    }
}

// Takes a copy of the job and never stops the round: returning false from one of these hooks keeps
// no other script from hearing the event.
void notify(ScriptHost& h, HookJob job) {
    call_all(h, job, [](const HookJob&) { return false; });
}

}  // namespace

// Replacements chain and a drop is final: if one script turns "hi" into "HI", the next is given
// "HI", and if that one returns false the line is dropped and later scripts are not asked.
ChatVerdict script_on_chat(ScriptHost& h, int player, std::string_view text, bool team_only) {
    ChatVerdict v;
    HookJob job;
    job.hook = ScriptHook::Chat;
    job.a = player;
    job.text = text;
    job.flag = team_only;
    call_all(h, job, [&](HookJob& j) {
        if (j.answer == 1) {
            v.action = ChatAction::Drop;
            // Clears what an earlier script may have put there, so a dropped line carries no
            // replacement.
            v.text = {};
            return true;
        }
        if (j.answer == 2) {
            // The next script sees the line as the last one made it.
            v.action = ChatAction::Replace;
            v.text = h.text;
            j.text = h.text;
        }
        return false;
    });
    return v;
}

// Allowed unless a script returns false; with no listener, or when the hook fails, the action goes
// ahead.
bool script_on_block(ScriptHost& h, int player, int action, int x, int y, int z) {
    HookJob job;
    job.hook = ScriptHook::Block;
    job.a = player;
    job.b = action;
    job.c = x;
    job.d = y;
    job.e = z;
    bool allowed = true;
    // The assignment inside the return does both jobs: answer 1 sets allowed to false and ends the
    // round, so no later script can set it back to true.
    call_all(h, job, [&](const HookJob& j) { return !(allowed = j.answer != 1); });
    return allowed;
}

// Damage passes from script to script, each seeing the previous one's number. If none returns a
// number, the game's own value comes back without rounding or clamping.
HitVerdict script_on_hit(ScriptHost& h, int shooter, int target, int kind, int damage) {
    HitVerdict v;
    v.damage = damage;
    HookJob job;
    job.hook = ScriptHook::Hit;
    job.a = shooter;
    job.b = target;
    job.c = kind;
    job.d = damage;
    call_all(h, job, [&](HookJob& j) {
        if (j.answer == 1) {
            v.allowed = false;
            v.damage = 0;
            return true;
        }
        if (j.answer == 3) {
            // Whole points, never negative (that would heal through a hit).
            const lua_Number d = std::floor(j.number);
            // The range is checked before the cast, since converting a double that does not fit an
            // int is undefined. 12.9 gives 12, -0.5 floors to -1 and gives 0, and 2e9 gives
            // 1000000. A result of 0 leaves the hit allowed, unlike a false.
            v.damage = d < 0 ? 0 : (d > 1000000 ? 1000000 : static_cast<int>(d));
            j.d = v.damage;
        }
        return false;
    });
    return v;
}

bool script_on_team_change(ScriptHost& h, int player, int team) {
    HookJob job;
    job.hook = ScriptHook::TeamChange;
    job.a = player;
    job.b = team;
    bool allowed = true;
    call_all(h, job, [&](const HookJob& j) { return !(allowed = j.answer != 1); });
    return allowed;
}

void script_on_join(ScriptHost& h, int player) {
    HookJob job;
    job.hook = ScriptHook::Join;
    job.a = player;
    notify(h, job);
}

void script_on_leave(ScriptHost& h, int player) {
    HookJob job;
    job.hook = ScriptHook::Leave;
    job.a = player;
    notify(h, job);
}

void script_on_spawn(ScriptHost& h, int player) {
    HookJob job;
    job.hook = ScriptHook::Spawn;
    job.a = player;
    notify(h, job);
}

void script_on_kill(ScriptHost& h, int victim, int killer, int kind) {
    HookJob job;
    job.hook = ScriptHook::Kill;
    job.a = victim;
    job.b = killer;
    job.c = kind;
    notify(h, job);
}

void script_on_map(ScriptHost& h, std::string_view name) {
    HookJob job;
    job.hook = ScriptHook::Map;
    job.text = name;
    notify(h, job);
}

// The team is pushed as a plain integer, so a negative value reaches the script as that number and
// not as nil.
void script_on_round_end(ScriptHost& h, int winning_team) {
    HookJob job;
    job.hook = ScriptHook::RoundEnd;
    job.a = winning_team;
    notify(h, job);
}

void script_on_capture(ScriptHost& h, int player) {
    HookJob job;
    job.hook = ScriptHook::Capture;
    job.a = player;
    notify(h, job);
}

void script_on_suspect(ScriptHost& h, int player, std::string_view rule) {
    HookJob job;
    job.hook = ScriptHook::Suspect;
    job.a = player;
    job.text = rule;
    notify(h, job);
}

// ----- Chat commands -----

namespace {

struct CommandJob {
    int ref = LUA_NOREF;
    int player = -1;
    std::string_view args;
    bool replied = false;
};

// Calls the command's function with the player, or nil, and a table of words; the table is there
// even when no arguments were typed.
int command_body(lua_State* L) {
    CommandJob* job = static_cast<CommandJob*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->ref);
    push_player_or_nil(L, job->player);
    lua_newtable(L);
    int n = 0;
    size_t i = 0;
    const std::string_view a = job->args;
    while (i < a.size()) {
        while (i < a.size() && a[i] == ' ') ++i;
        const size_t start = i;
        while (i < a.size() && a[i] != ' ') ++i;
        // Runs of spaces make no empty words: "a  b " gives {"a", "b"}, as the trailing space
        // leaves start equal to i. Other whitespace stays inside a word.
        if (i > start) {
            lua_pushlstring(L, a.data() + start, i - start);
            lua_rawseti(L, -2, ++n);
        }
    }
    lua_call(L, 2, 1);
    // Numbers count as replies too, since lua_tolstring turns them into strings in place; nil,
    // booleans and tables send nothing.
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        ScriptServices* svc = script_of(L)->host->services;
        // The view points into a string still on the Lua stack, so the message has to be sent
        // before this function returns.
        if (svc != nullptr && job->player >= 0) svc->tell(job->player, std::string_view(s, len));
        job->replied = true;
    }
    return 0;
}

}  // namespace

CommandResult script_on_command(ScriptHost& h, int player, std::string_view text) {
    const size_t space = text.find(' ');
    const std::string_view name = text.substr(0, space);
    // The check for npos is needed: npos + 1 wraps to 0, which would make "help" its own argument.
    // "kick bob now" splits into "kick" and "bob now".
    const std::string_view args = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    for (const ScriptCommandInfo& c : h.commands) {
        // Names must match exactly, case included, and the first match ends the search.
        if (c.name != name) continue;
        Script& sc = *h.scripts[static_cast<size_t>(c.script)];
        CommandJob job;
        // What the call needs is copied out first and c is not read afterwards: the call can close
        // a disabled script and drop its registrations.
        job.ref = c.ref;
        job.player = player;
        job.args = args;
        const bool ok = script_protected(sc, command_body, &job, h.options.hook_limit);
        if (!ok && h.services != nullptr && player >= 0) {
            char reply[64];
            const int n = std::snprintf(reply, sizeof reply, "/%.*s failed", static_cast<int>(name.size()), name.data());
            if (n > 0) h.services->tell(player, std::string_view(reply, static_cast<size_t>(n)));
        }
        // Hooks are found by their stored bits, so an on_hit the command has just defined would
        // stay uncalled without a new scan.
        if (ok) script_refresh_hooks(sc);
        // A command that failed still counts as handled, so the caller does not take it for an
        // unknown one.
        return CommandResult::Handled;
    }
    return CommandResult::NotFound;
}
