#pragma once

// A bot that plays: its body runs the server's own movement step on its own
// copy of the map, it looks, walks, jumps, crouches, fires, reports hits on
// enemies it can see, reloads and throws grenades. What it does each tick is
// decided by a "brain": a script of timed actions, then the registered
// behaviours in order (random fighting is one; others plug in the same way).

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "game/player.h"

struct Bot;
struct Received;
struct World;

// The map the bots share (they all play on one server): built once from the
// transferred image; one bot at a time (the editor) applies the block edits
// everyone receives.
struct BotMap {
    std::unique_ptr<World> world;
    size_t image_size = 0;
    uint32_t image_crc = 0;
    int editor = -1;          // bot index applying edits
    double editor_seen = 0.0;  // client clock of the editor's last tick
    BotMap();
    ~BotMap();
};

// One timed action of a script: "<seconds> [@<bot>] <verb> [args...]"; a
// time written "+S" means S seconds after the bot's previous action ran.
struct BotAction {
    double time = 0.0;  // seconds since the bot started playing
    bool relative = false;
    int bot = -1;       // -1: every bot
    std::string verb;
    std::vector<std::string> args;
    int line = 0;
};

// A bot runs its actions (those for every bot and its own) in file order:
// each waits for its time, and one that is not yet possible holds up the
// ones after it.
struct BotScript {
    std::vector<BotAction> actions;
};

struct BotPlay;

// A verb: checks its arguments when the script is read (`check` returns an
// empty string or the complaint) and runs when its time has come (`run`
// returns false to be tried again next tick, e.g. while no enemy is known).
struct BotVerb {
    const char* name;
    const char* usage;
    size_t min_args, max_args;
    std::string (*check)(const BotAction& a);
    bool (*run)(Bot& b, BotPlay& p, const BotAction& a);
};
void bot_add_verb(const BotVerb& v);
const std::vector<BotVerb>& bot_verbs();

// Reads a script; false with "line N: why" in `error`.
bool bot_script_parse(const std::string& text, BotScript& out, std::string& error);
bool bot_script_load(const char* path, BotScript& out, std::string& error);

// A behaviour: one step of the brain. Returns true when it took charge of
// this tick (later behaviours are skipped). Behaviours run by increasing
// priority (random fighting has 100). Its own state lives in
// `BotPlay::ext[slot]`, the slot being what bot_add_behaviour returned.
using BotBehaviourFn = bool (*)(Bot& b, BotPlay& p, int slot);
int bot_add_behaviour(const char* name, BotBehaviourFn fn, int priority = 100);
// Optional hooks of a behaviour: `packet` sees every packet (any phase,
// before the body's own handling), `report` adds a part to the bot's
// end-of-run line. Either may be null.
using BotPacketFn = void (*)(Bot& b, BotPlay& p, int slot, const Received& r);
using BotReportFn = std::string (*)(const Bot& b, const BotPlay& p, int slot);
void bot_behaviour_hooks(int slot, BotPacketFn packet, BotReportFn report);

// What another player looks like from here.
struct BotOther {
    int team = -1;
    bool alive = false;
    Vec3 pos;
    Vec3 look;
};

struct BotStats {
    int kills = 0, deaths = 0, respawns = 0, corrections = 0;
    int hits_sent = 0, grenades_thrown = 0;
    size_t world_updates = 0;
    double first_world_update = -1.0, last_world_update = -1.0, longest_gap = 0.0;
    // Gaps from `steady_from` (client clock; set once every bot has joined,
    // when no map transfer holds the server's frames up any more).
    double steady_from = -1.0, longest_steady_gap = 0.0;
    double last_death = -1.0, last_respawn = -1.0;  // client clock
    bool has_blast = false;
    int last_blast[3] = {0, 0, 0};  // cell of the last grenade blast seen
    // Seconds (at most one a second) in which the bot's own position reports
    // crossed more ground than a walk allows over the second before: what a
    // speed cheat shows when the bot runs at its pace, and not when a loaded
    // machine slows its steps.
    int fast_seconds = 0;
    double last_fast = -10.0;
    static constexpr int kSentRing = 16;
    Vec3 sent_pos[kSentRing];
    double sent_time[kSentRing] = {};
    int sent_count = 0, sent_next = 0;  // count 0 after a spawn or a put-back
};

// What a modified client does, for testing the server's fair-play rules:
// aimbot snaps onto the heads of visible enemies, wallhack reports hits on
// enemies behind walls, speed walks 1.5 times as fast, fly stays up, rapid
// carries the submachine gun and reports four hits for each round it fires
// (with a weapon that kills in two or three hits, a burst kills and its
// last claims fall on a dead body, which the game drops), reach builds 20 units
// away. `none` plays honestly: it turns at a human's pace, takes a reaction
// time before it fires and aims with a small error.
enum class BotCheat { none, aimbot, wallhack, speed, fly, rapid, reach };
const char* bot_cheat_name(BotCheat c);
bool bot_cheat_parse(const std::string& text, BotCheat& out);
// The cheats that go for the kills or the rush: straight at the nearest
// enemy, no building, no territory to stand on.
bool bot_cheat_hunts(BotCheat c);

struct BotPlay {
    std::shared_ptr<BotMap> map;
    Player body;  // the server's record type, moved by the server's code
    bool alive = false;
    bool random_play = false;  // the fighting behaviour is on
    double start = -1.0;       // client clock when play began
    double last_step = -1.0;
    double clock = 0.0;        // seconds of play, the movement's server clock
    uint32_t keys = 0;
    uint32_t sent_keys = 0xffffffffu;
    Vec3 sent_forward;
    double next_position = 0.0, next_orientation = 0.0;
    double next_shot = 0.0;       // play clock
    double reload_done = 0.0;     // play clock, 0 = none
    BotOther others[kMaxPlayers];
    BotStats stats;
    uint32_t rng = 1;
    const BotScript* script = nullptr;
    size_t script_pos = 0;
    double last_action = 0.0;  // play clock when the previous action ran
    std::vector<std::any> ext;  // behaviour state, by slot
    BotCheat cheat = BotCheat::none;
    Vec3 progress_from;          // where the body was when bot_stuck last looked
    double progress_time = -1.0;
};

// Random 0..1 and integer 0..n-1 from the bot's own generator.
double bot_random(BotPlay& p);
int bot_random_int(BotPlay& p, int n);

// Helpers for verbs and behaviours.
// With sight needed, only enemies within `range` units on x and y count.
int bot_nearest_enemy(const Bot& b, const BotPlay& p, bool need_sight, float range = 100.0f);
// An enemy within `range` units on x and y whose head cannot be seen (-1: none).
int bot_hidden_enemy(const Bot& b, const BotPlay& p, float range = 100.0f);
// For a walking bot: true (at most every 0.75 s) when the body made less
// than a stride of headway since the last look, e.g. against a wall it
// slides along.
bool bot_stuck(BotPlay& p);
// A clear line from the body's eye to the point, however long.
bool bot_can_see(const BotPlay& p, Vec3 point);
void bot_face(BotPlay& p, Vec3 point);
// Turns the view towards (yaw, pitch), in radians, by at most what a person
// turns in `seconds`: honest play never swings the view in one step.
void bot_turn_view(Player& q, float yaw, float pitch, double seconds);
Vec3 bot_aim_point(const BotOther& o, int kind);
bool bot_hit(Bot& b, BotPlay& p, int target, int kind);
// Position reports from `at` to (x, y) over the ground of `w`: steps of 2,
// climbing or dropping 2 at a time, each within the server's tolerance of
// the last; `at` ends where the last report put it.
void bot_walk_reports(const World& w, Vec3& at, float x, float y, const std::function<void(Vec3)>& send);
// Walks the server's record of the body to (x, y) at once with a burst of
// position reports, each within the server's tolerance of the last.
bool bot_teleport(Bot& b, BotPlay& p, float x, float y);

// Builds (or reuses) the shared map from the transferred image; the bot
// calls it once the transfer is complete.
bool bot_play_load_map(BotPlay& p, const std::vector<uint8_t>& image);

// The bot left the game (a map change or a reconnection): no body, nobody
// known, and the WorldUpdate gap starts afresh at the next join.
void bot_play_leave(BotPlay& p);

// Called by the bot for every packet (any phase) and once per tick while
// playing.
void bot_play_packet(Bot& b, BotPlay& p, const Received& r);
void bot_play_tick(Bot& b, BotPlay& p);

// "sent 0:12 1:40 ...; kills K deaths D respawns R corrections C; WorldUpdate
// N, longest gap G ms"
std::string bot_play_report(const Bot& b, const BotPlay& p);
