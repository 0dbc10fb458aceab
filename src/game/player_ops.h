#pragma once

#include <cstdint>

#include "core/types.h"

struct Game;
struct Player;
struct Server;

constexpr int kFullBlocks = 50;
constexpr int kFullGrenades = 3;
constexpr int kFullHealth = 100;
constexpr uint32_t kDefaultBlockColour = 0x7F7F7F;

// First life of a slot at the join. Position and facing come from the spawn
// that always follows.
void init_player(Player& p, int id, int team, int weapon, int tool, int score, uint32_t colour,
                 const char* name);
void set_team(Player& p, int team);

// Puts the player on the ground of the column whose centre is (x, y).
void spawn_player(Server& s, int id, float x, float y);

// Full blocks, ammunition, grenades and health.
void refill_player(Player& p);

// Seconds a dead player waits: 5 in capture the flag, 8 in territory control.
int respawn_delay(const Game& g);

// PlayerSpawn to every connected client, with the point as given.
void announce_spawn(Server& s, const Player& p, float x, float y, float z);

// Where a joining player of the player's team is put (a column centre with
// its floor height).
Vec3 join_spawn_point(Server& s, const Player& p);
