#pragma once

#include <cstddef>
#include <cstdint>

struct GameStateMsg;
struct Server;

// One ExistingPlayer for every other slot on a team, then the GameState.
void send_existing_players(Server& s, int new_player);

// Admin rights, console text 38 and a PlayerNotice (text 27) to the player.
void grant_admin(Server& s, int player);

// The GameState record for one player (its own id), or for everyone (id 0)
// when player is -1.
void build_game_state(Server& s, int player, GameStateMsg& msg);
