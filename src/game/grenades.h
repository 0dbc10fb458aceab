#pragma once

#include <cstdint>

struct Server;

// Appends a grenade thrown by `owner` with the given fuse (held to at most 3
// s; NaN counts as 3). False when 64 are in flight or the thrower has none;
// otherwise the thrower's grenades go down by one.
bool add_grenade(Server& s, int owner, float fuse);

// Blast damage at squared distance r2 from an eye: 4096 / r2 truncated; at
// distance 0 (or so near that the quotient leaves the int range) 4096.
int32_t blast_damage(float r2);
