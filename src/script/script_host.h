#pragma once

// The Lua runtime for operators' scripts. Nothing outside src/script includes
// Lua's headers: the server reaches the scripts through the entry points
// below, and the scripts reach the server only through ScriptServices, which
// the server side implements (tests use a fake).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Script;

// What a script may read of one player. `generation` changes whenever the
// slot is taken by someone else, so a handle kept by a script can tell that
// its player has left.
struct ScriptPlayerView {
    int32_t id = 0;
    uint32_t generation = 0;
    const char* name = "";
    int32_t team = -1;
    bool alive = false;
    int32_t health = 0;
    int32_t score = 0;
    int32_t kills = 0;
    int32_t deaths = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool admin = false;
    int32_t ping = 0;        // ms
    const char* address = "";  // dotted IPv4
};

// The server as scripts see it. Every call comes from the game thread while
// a script runs; texts are only valid for the call. Methods that act on a
// player get a slot that `player` has just reported present.
class ScriptServices {
public:
    virtual ~ScriptServices() = default;

    virtual void say(std::string_view text) = 0;
    virtual void team_say(int team, std::string_view text) = 0;
    virtual void tell(int player, std::string_view text) = 0;
    virtual void kick(int player, std::string_view reason) = 0;
    virtual void set_health(int player, int health) = 0;
    virtual void teleport(int player, float x, float y, float z) = 0;
    virtual void refill(int player) = 0;

    // -1: air or outside the map; else the colour (0xRRGGBB).
    virtual int64_t block(int x, int y, int z) = 0;
    // Through the players' edit path; false when the edit was not applied.
    virtual bool build(int x, int y, int z, uint32_t colour) = 0;
    virtual bool dig(int x, int y, int z) = 0;

    // Runs one console line; its output goes into `out`.
    virtual void console(std::string_view line, std::string& out) = 0;
    // A line for the console and the log (script output and script errors).
    virtual void log(std::string_view text) = 0;

    // False when the slot holds no player.
    virtual bool player(int slot, ScriptPlayerView& out) = 0;
    virtual double time() = 0;  // server clock, seconds
    virtual std::string_view map() = 0;
    virtual std::string_view mode() = 0;  // "ctf" or "tc"
    virtual int team_score(int team) = 0;
    // The team's base (capture the flag); false when the mode has none.
    virtual bool base(int team, float& x, float& y, float& z) = 0;
    virtual int max_players() = 0;
    // A chat command name the server itself answers (help, ping, ...).
    virtual bool builtin_command(std::string_view name) = 0;
};

// The hooks a script may define, as bits of ScriptHost::listening.
enum class ScriptHook : uint32_t {
    Join,
    Leave,
    Spawn,
    Kill,
    Map,
    RoundEnd,
    Capture,
    Chat,
    Block,
    Hit,
    TeamChange,
    Suspect,
    Count
};

// Where the host finds its scripts and what it allows them.
struct ScriptOptions {
    std::string folder = ".";                 // the server folder: scripts/<name>.lua below it
    std::string config_path = "server_config.ini";  // [script.<name>] sections
    std::vector<std::string> names;          // load order
    size_t memory_limit = 16u << 20;          // bytes per script
    double hook_limit = 0.005;                // seconds per hook, timer or command call
    double load_limit = 0.05;                 // seconds for a script's top level
};

struct ScriptCommandInfo {
    std::string name;
    std::string help;
    int script = 0;  // index into the host's scripts
    int ref = 0;     // the function, in that script's registry
};

struct ScriptHost {
    ScriptHost();
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    ScriptServices* services = nullptr;
    ScriptOptions options;
    std::vector<Script*> scripts;            // in load order
    std::vector<ScriptCommandInfo> commands; // chat commands of running scripts
    uint32_t listening = 0;                  // ScriptHook bits some running script defines
    int depth = 0;                           // calls into scripts under way
    std::string text;                        // a hook's replacement text, reused
    std::string console_out;                 // server.console's output, reused
};

inline bool script_listens(const ScriptHost& h, ScriptHook hook) {
    return (h.listening & (1u << static_cast<uint32_t>(hook))) != 0;
}

// Splits the `scripts` setting: names separated by commas, spaces around them
// dropped, empty names skipped.
std::vector<std::string> script_names_from_setting(std::string_view setting);

// Notes where the configuration file is, as a full path, so that a reload
// after the working directory changed reads the same file.
void script_remember_config(ScriptHost& h, const char* path);

// Start-up: takes the settings (names as the `scripts` setting has them, the
// memory cap in MiB) and loads the scripts from the working directory.
void script_start(ScriptHost& h, const char* names, uint32_t memory_mib);

// Closes every state and loads every named script afresh, in order. A script
// that cannot be read or fails at its top level stays listed as disabled.
// False (and nothing changed) while a script is running.
bool script_load_all(ScriptHost& h);
void script_unload_all(ScriptHost& h);

// What the console's `scripts` command shows of one script.
struct ScriptStatus {
    std::string_view name;
    bool running = false;
    std::string_view reason;     // why it is disabled
    double hook_seconds = 0.0;   // time its code ran in the last minute
    size_t memory = 0;           // bytes its state holds
    int errors = 0;              // errors so far, repeats included
};
size_t script_count(const ScriptHost& h);
ScriptStatus script_status(const ScriptHost& h, size_t index);

// Runs the timers that are due (now: the server clock).
void script_run_timers(ScriptHost& h, double now);

// ----- Entry points for the game's decision points and events -----

enum class ChatAction { Pass, Drop, Replace };
struct ChatVerdict {
    ChatAction action = ChatAction::Pass;
    // Replace: the line to relay, valid until the next call; it may be longer
    // than a chat line carries, and the caller cuts it.
    std::string_view text;
};
ChatVerdict script_on_chat(ScriptHost& h, int player, std::string_view text, bool team_only);

// action: the BlockAction kind. False: refused.
bool script_on_block(ScriptHost& h, int player, int action, int x, int y, int z);

struct HitVerdict {
    bool allowed = true;
    int damage = 0;  // what to deal when allowed
};
HitVerdict script_on_hit(ScriptHost& h, int shooter, int target, int kind, int damage);

// False: the player stays on the team.
bool script_on_team_change(ScriptHost& h, int player, int team);

void script_on_join(ScriptHost& h, int player);
void script_on_leave(ScriptHost& h, int player);
void script_on_spawn(ScriptHost& h, int player);
void script_on_kill(ScriptHost& h, int victim, int killer, int kind);  // killer -1: nobody credited
void script_on_map(ScriptHost& h, std::string_view name);
void script_on_round_end(ScriptHost& h, int winning_team);
void script_on_capture(ScriptHost& h, int player);
// A fair-play rule flagged the player (rule: its name, as on the status page).
void script_on_suspect(ScriptHost& h, int player, std::string_view rule);

// A chat command (the text after '/'). NotFound: no script has that name,
// the server's own commands go on.
enum class CommandResult { NotFound, Handled };
CommandResult script_on_command(ScriptHost& h, int player, std::string_view text);
