#pragma once

// Bots that also send malformed packets, a few a second each, while they go
// on playing: random bytes, every message id with an empty, short, long or
// garbage body, non-finite floats, ids and fields out of range, and bursts
// of digs with the weapon, far more than its shots pay for. What
// would change the game by chance (a valid team, weapon or tool change, a
// join, a flood of counted actions) is bent out of range, so the bot's own
// play stays what it was.

// Bots with index below `bots` send them; `per_second` is each one's mean rate.
void malformed_register(int bots, double per_second);

unsigned long long malformed_total();
