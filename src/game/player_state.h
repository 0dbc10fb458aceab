#pragma once
// What state a slot is in, each with one definition: the message dispatch,
// the modes, the per-player update and the fan-out all ask these.

#include "core/types.h"
#include "game/player.h"

// A player id that names one of the slots.
inline bool valid_player_id(int id) { return id >= 0 && id < kMaxPlayers; }

// The slot holds a connection (joined or not).
inline bool player_connected(const Player& p) { return p.in_use != 0; }

// Connected and on team 0 or 1: its join (or team change) went through and
// it takes part in the game. A connection before its join, and every slot
// after a map change, is on team -1.
inline bool player_joined(const Player& p) { return player_connected(p) && (p.team == 0 || p.team == 1); }

// Joined and not dead.
inline bool player_alive(const Player& p) { return player_joined(p) && p.alive != 0; }
