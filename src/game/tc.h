#pragma once

#include <cstdint>

struct GameStateMsg;
struct Player;
struct Server;

// Territory control. A row of 3 to 7 territories crosses the middle band of
// the map; each team starts with those at its end, a middle one of an odd
// row is neutral (owner 2). Players near a territory push its progress toward
// their team by how much they outnumber the other team; owning every
// territory that is not neutral wins the round.
void tc_reset(Server& s);
void tc_respawn(Server& s, Player& p);
void tc_on_frame(Server& s);
void tc_fill_state(Server& s, GameStateMsg& msg);
void tc_on_players_updated(Server& s, int64_t now);

// Steps of tc_on_players_updated, after the counts and rates.
void tc_advance_progress(Server& s);
void tc_check_captures(Server& s);

// Territories of a row on a map with this many land columns (3 to 7).
uint32_t tc_territory_count(uint32_t land_columns);
