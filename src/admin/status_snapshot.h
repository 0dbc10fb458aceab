#pragma once

#include <cstdint>
#include <string>

#include "core/frame_stats.h"
#include "core/types.h"
#include "fairplay/rules.h"
#include "game/game.h"

struct Server;

// What the status page shows, copied out of the game's state by the game
// thread. Plain and fixed in size, so publishing one allocates nothing; the
// HTTP threads only ever read a finished one.
struct StatusPlayer {
    int32_t id = 0;
    int32_t team = -1;  // -1: connected, not joined yet
    int32_t score = 0;
    int32_t kills = 0;
    int32_t deaths = 0;
    int32_t ping_ms = 0;
    int32_t admin = 0;
    int32_t alive = 0;
    Vec3 pos;
    char name[17] = {};
    // Fair play: flags over the last minutes, per rule and summed.
    int32_t suspicion = 0;
    uint16_t rule_counts[kRuleCount] = {};
};

enum class ObjectiveKind : int32_t { intel, base, territory };

struct StatusObjective {
    ObjectiveKind kind = ObjectiveKind::intel;
    int32_t team = -1;            // intel and base: the team it belongs to
    int32_t carrier = -1;         // intel: player id carrying it, -1 = on the ground
    int32_t owner = 2;            // territory: 0, 1, or 2 = neutral
    int32_t capturing_team = 2;   // territory: 2 = none
    float progress = 0.0f;        // territory: 0..1
    Vec3 pos;
};

struct StatusTeam {
    char name[10] = {};
    uint8_t rgb[3] = {};
    int32_t score = 0;
    int32_t players = 0;
};

struct StatusSnapshot {
    uint64_t serial = 0;  // grows with every publication
    char server_name[32] = {};
    int32_t game_mode = 0;  // 0 capture the flag, 1 territory control
    int32_t cap_limit = 0;
    double uptime_seconds = 0.0;
    int32_t max_players = 0;
    int32_t connected = 0;
    int32_t playing = 0;
    StatusTeam teams[2];
    int32_t player_count = 0;
    StatusPlayer players[kMaxPlayers];
    int32_t objective_count = 0;
    StatusObjective objectives[kMaxObjectives];
    FrameStatsSummary frames;
    int32_t fairplay_mode = 1;
    uint64_t fairplay_flags[kRuleCount] = {};
    uint64_t fairplay_refused[kRuleCount] = {};
    uint64_t fairplay_kicks = 0;
    // Where players reach the server when a fleet manager says so ("" = not known).
    char public_address[64] = {};
    int32_t public_port = 0;
};

// Oldest frame figures a snapshot may carry, seconds: the snapshot is built
// several times a second, the figures' scans need not be.
constexpr double kStatusFiguresMaxAge = 1.0;

// Game thread: fills `out` from the running game (everything but serial).
void build_status_snapshot(const Server& s, const char* server_name, StatusSnapshot& out);

// HTTP threads: the JSON document and the Prometheus text. `map_version`
// names the current map picture (0: none yet).
void status_json(const StatusSnapshot& snap, uint64_t map_version, std::string& out);
void status_metrics(const StatusSnapshot& snap, std::string& out);
