#pragma once

#include <cstdint>

#include "core/types.h"
#include "game/event_listener.h"
#include "game/player.h"

struct Server;
struct GameStateMsg;

// Behaviour of the running game mode, chosen once at start-up.
struct ModeHooks {
    void (*on_frame)(Server&) = nullptr;
    void (*fill_state)(Server&, GameStateMsg&) = nullptr;  // mode byte + mode part
    void (*on_reset)(Server&) = nullptr;
    void (*on_players_updated)(Server&, int64_t now) = nullptr;
    void (*on_respawn)(Server&, Player&) = nullptr;
};

// One intel, base or territory.
struct Objective {
    Rect area;
    Vec3 position;
    uint32_t near_count[2] = {0, 0};
    int32_t owner = -1;
    int32_t rate = 0;
    int32_t capturing_team = 2;
    float progress = 0.0f;
};

constexpr int kMaxObjectives = 7;

// One grenade in flight.
struct Grenade {
    Vec3 position;
    Vec3 velocity;                  // units per 1/32 s; z > 0 is downward
    ServerTime explode_time = 0.0;  // explodes in the first frame after this
    int32_t owner = 0;              // player id of the thrower
};

constexpr int kMaxGrenades = 64;

// The game-wide state: player slots, teams, objectives, mode, grenades.
struct Game {
    Player players[kMaxPlayers];
    int32_t team_score[2] = {0, 0};
    int32_t game_mode = 0;  // 0 capture the flag, 1 territory control
    int32_t round_won = 0;  // a team won a round this frame; the main loop takes it
    int32_t cap_limit = 3;
    Objective objectives[kMaxObjectives];
    uint32_t objective_count = 0;
    Rect team_spawn_area[2];
    Rect placement_area[kMaxObjectives];
    ModeHooks hooks;
    ServerTime next_world_update_time = 0.0;
    Grenade grenades_in_flight[kMaxGrenades];
    int32_t grenade_count = 0;  // records 0 .. grenade_count - 1 are live
    Events events;              // who listens at the decision points
};

// Fills the hooks and game_mode from the mode flag (0 ctf, else tc).
void install_mode_hooks(Game& game, int mode_flag);

// Per-frame steps called by the main loop.
void update_players(Server& s, int64_t now);
void process_grenades(Server& s);
