#pragma once

// Bots that dig as hard as a client can: weapon drawn, fire held (a reload
// when the clip is out; with everything spent, a change to the same weapon:
// a death and a spawn with full stocks), and a stream of removals of one
// block with the weapon over every column with x % 4 != 0 within `reach`
// columns of the bot (120 keeps inside the weapon's reach; 512 is the whole
// map), at every other height from just below the floor down to z = 61: the
// pattern that makes columns grow the most. With `firing` false the fire key
// is never pressed and the clip stays full. The bot neither moves nor fights.

// Bots with index below `bots` dig, `per_second` removals each.
void dig_flood_register(int bots, double per_second, bool firing, int reach);

unsigned long long dig_flood_total();
