#pragma once

// What a bot does with blocks, words and sides: dig with the spade, build in
// its colour, remove stacks, chat to all or to its team, change team and
// weapon, and in territory control pick the territory to walk to. The bot's
// main loop feeds it every received packet (build_observe) and calls
// build_swarm_step once a frame; walking toward build_target is the
// movement code's work. Scripts drive the same actions through one verb per
// action (parse_build_command / run_build_command).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"

struct World;

// Ground heights as the bot believes them: the floor of every column from the
// transferred map, kept up to date from relayed block actions. (A whole world
// per bot would cost 20 MB each in a swarm; choosing targets needs only this.)
struct TopMap {
    std::vector<uint8_t> top;  // 512 x 512, index x + 512 * y; empty before the map
    bool ready() const { return !top.empty(); }
    int at(int x, int y) const { return top[static_cast<size_t>(x) + 512u * static_cast<size_t>(y)]; }
};

// Reads each column's floor from a map image. False when the image ends early.
bool top_map_from_image(TopMap& m, const std::vector<uint8_t>& image);
// Follows one relayed action.
void top_map_apply(TopMap& m, const BlockActionMsg& a);

struct Territory {
    Vec3 pos;
    int owner = 2;  // 0, 1, or 2 neutral
};

struct BuildState {
    // Ground: the playing bot's shared map when it has one (`world`), else
    // the bot's own TopMap.
    const World* world = nullptr;
    TopMap ground;
    bool map_taken = false;  // set it to keep `ground` empty
    int own_id = -1;
    int team = 0;
    int weapon = 0;
    bool alive = false;
    Vec3 pos;                     // where the bot is (its spawn, then what movement reports)
    int tool = 2;                 // as the server sees it after our last tool change
    int blocks = 50;              // our own count of the server's stock
    uint32_t colour = 0x7F7F7F;   // building colour
    int game_mode = 0;            // from GameState
    std::vector<Territory> territories;
    // Counts of what was sent and of what the server relayed back as ours.
    uint64_t actions_sent = 0;
    uint64_t actions_relayed = 0;
    uint64_t chat_sent = 0;
    uint64_t sent_kind[3] = {0, 0, 0};     // by BlockAction kind: build, dig, stack
    uint64_t relayed_kind[3] = {0, 0, 0};
    // Swarm pacing: the next calendar of actions (client clock, seconds).
    double next_action = 0.0;
    int step = 0;
};

// The floor of a column as the bot believes it; -1 before any ground is known.
int ground_at(const BuildState& st, int x, int y);

// Takes what the join taught the bot: its id, team, spawn and the map.
// Call it once when the bot starts playing.
void build_join(BuildState& st, const GameClient& c, int team, Vec3 spawn);

// Feeds one received packet; build_observe_all takes every kept packet of
// the client. Call it after each pump and before the packets are dropped.
void build_observe(BuildState& st, const Received& r, const GameClient& c);
void build_observe_all(BuildState& st, const GameClient& c);

// Actions. Each sends what the server needs (a tool change first when the
// tool differs) and returns false when nothing could be sent.
bool bot_dig(GameClient& c, BuildState& st, int x, int y, int z);
bool bot_build(GameClient& c, BuildState& st, int x, int y, int z);
bool bot_remove_stack(GameClient& c, BuildState& st, int x, int y, int z);
bool bot_say(GameClient& c, BuildState& st, const std::string& text);
bool bot_team_say(GameClient& c, BuildState& st, const std::string& text);
bool bot_change_team(GameClient& c, BuildState& st, int team);
bool bot_change_weapon(GameClient& c, BuildState& st, int weapon);
bool bot_set_colour(GameClient& c, BuildState& st, uint32_t colour);

// Targets that the server accepts: a voxel within the spade's reach of the
// bot (the floor of a column next to it), and the air voxel on top of such a
// column for a block. False when the bot knows no ground near it.
bool plan_dig(const BuildState& st, std::mt19937& rng, int& x, int& y, int& z);
bool plan_build(const BuildState& st, std::mt19937& rng, int& x, int& y, int& z);

// Territory control: the point to walk to, the nearest territory that the
// bot's team does not own (else its own nearest one). False outside the mode
// or before the game state.
bool build_target(const BuildState& st, Vec3& out);

// One swarm frame: at most one counted action every 1.2 s (the flood rule
// lets a player three a second), cycling dig, build, stack removal, chat to
// all, chat to the team. `now` is the client clock in seconds.
void build_swarm_step(GameClient& c, BuildState& st, std::mt19937& rng, double now);

// Script verbs, one per action:
//   dig X Y Z | build X Y Z | stack X Y Z | say TEXT | teamsay TEXT |
//   team N | weapon N | colour RRGGBB
struct BuildCommand {
    enum class Verb { dig, build, stack, say, teamsay, team, weapon, colour };
    Verb verb = Verb::dig;
    int x = 0, y = 0, z = 0;
    int value = 0;
    uint32_t colour = 0;
    std::string text;
};

// False for a line that is no such verb or has bad arguments (why in `error`).
bool parse_build_command(const std::string& line, BuildCommand& out, std::string& error);
bool run_build_command(GameClient& c, BuildState& st, const BuildCommand& cmd);
