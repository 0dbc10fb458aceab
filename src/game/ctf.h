#pragma once

#include <cstdint>

struct GameStateMsg;
struct Player;
struct Server;

// Capture the flag. Objectives 0 and 1 are the intels of teams 0 and 1,
// 2 and 3 their bases; a player of team t takes intel 1 - t home to base 2 + t.
void ctf_reset(Server& s);
void ctf_respawn(Server& s, Player& p);
void ctf_on_frame(Server& s);
void ctf_fill_state(Server& s, GameStateMsg& msg);
void ctf_on_players_updated(Server& s, int64_t now);

// Shared with territory control.
bool settle_objective(Server& s, int index);  // true when it moved
void try_restock(Server& s, Player& p, int64_t now);

// A carrier who dies or leaves puts the enemy intel down where he stands.
void drop_intel(Server& s, Player& p);

// True when the player's eye is within the pick-up cube of the position.
bool at_objective(const Player& p, float x, float y, float z);
