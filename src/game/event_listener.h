#pragma once

#include <cstddef>

struct Server;

// Who listens at the game's decision points (scripts, and later replays and
// fair play). Every entry may be null. Player arguments are slot ids; they
// run on the game thread, in the middle of the rule that decides.
struct EventListener {
    void* context = nullptr;
    // After the join is announced / before the slot is freed.
    void (*joined)(void* c, Server& s, int player) = nullptr;
    void (*left)(void* c, Server& s, int player) = nullptr;
    // After every PlayerSpawn.
    void (*spawned)(void* c, Server& s, int player) = nullptr;
    // killer: the player credited in the kill notice, -1 when nobody is.
    void (*killed)(void* c, Server& s, int victim, int killer, int kind) = nullptr;
    // A map was loaded and sent (name: its path as configured).
    void (*map_loaded)(void* c, Server& s, const char* name) = nullptr;
    void (*round_ended)(void* c, Server& s, int winning_team) = nullptr;
    // The player brought the enemy intel home.
    void (*captured)(void* c, Server& s, int player) = nullptr;
    // A chat line about to be relayed. False: it is not. The text (a buffer
    // of `capacity` bytes, ending with a zero byte) may be rewritten.
    bool (*chat)(void* c, Server& s, int player, char* text, size_t capacity, bool team_only) = nullptr;
    // A block action the rules accept. False: refused, and the acting
    // client's view of those voxels is put back.
    bool (*block)(void* c, Server& s, int player, int action, int x, int y, int z) = nullptr;
    // A hit the rules accept, about to deal *damage. False: no damage; the
    // amount may be changed.
    bool (*hit)(void* c, Server& s, int shooter, int target, int kind, int* damage) = nullptr;
    // A team change the rules accept. False: the player stays.
    bool (*team_change)(void* c, Server& s, int player, int team) = nullptr;
    // A fair-play check flagged the player (check: its number).
    void (*suspect)(void* c, Server& s, int player, int check, const char* detail) = nullptr;
};

// The game's listener; null when nobody listens.
struct Events {
    const EventListener* listener = nullptr;
};
