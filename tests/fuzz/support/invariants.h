#pragma once
// State checks shared by the fuzz targets. Each one prints what broke on
// stderr and aborts, so that libFuzzer keeps the input as a crash.

#include <cstddef>
#include <cstdint>

typedef struct _ENetPeer ENetPeer;

struct Player;
struct Server;
struct World;

// Prints "invariant broken: <formatted text>" and aborts.
[[noreturn]] void invariant_failed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One slot: an in-use slot is either just connected (team -1) or joined with
// every field in its range; see the comment in invariants.cpp.
void check_player(const Server& s, int id);
// Every slot, the player count, peers shared by two slots and the vote.
void check_slots(const Server& s);
// check_slots, grenades, objectives and scores (no map columns).
void check_game(const Server& s);
// The peers a test hands to the server: a peer's user data is either empty
// or points at the slot that owns that peer.
void check_peers(const Server& s, const ENetPeer* peers, size_t count);

// One column of the store: its spans well formed (the rules a map file must
// follow), its bytes inside the word buffer and marked in use.
void check_column(const World& w, uint32_t column);
void check_columns(const World& w, const uint32_t* columns, size_t count);
// `count` columns chosen by `seed`: runs of 8 neighbours spread over the map.
void check_column_sample(const World& w, uint32_t seed, int count);

// Everything above but the peers, with a sample of 32 columns.
void check_server_invariants(const Server& s, uint32_t sample_seed = 0);
