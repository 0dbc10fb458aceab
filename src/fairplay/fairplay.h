#pragma once
// Fair play: the rules judge what clients report against the history of
// where everyone was; suspicion per player is counted, shown and, when the
// operator asks, acted on. The handlers call one function at each decision.

#include <cstdint>

#include "core/types.h"
#include "fairplay/history.h"
#include "fairplay/rules.h"

struct Server;

enum class FairPlayMode : int32_t { off, flag, refuse, kick };
const char* fairplay_mode_name(FairPlayMode m);
// "off", "flag", "refuse", "kick"; false for anything else.
bool fairplay_mode_parse(const char* text, FairPlayMode& out);

constexpr int kSuspicionMinutes = 5;  // counts are kept per minute over this many

struct Suspicion {
    int64_t minute[kSuspicionMinutes] = {};  // which server-clock minute each bucket holds
    uint16_t counts[kSuspicionMinutes][kRuleCount] = {};
    uint32_t total[kRuleCount] = {};               // since the join
    ServerTime last_counted[kRuleCount] = {};      // a rule counts at most once a second
};

struct FairPlayPlayer {
    Suspicion suspicion;
    EventTimes shots;
    EventTimes hits;
    ServerTime unsupported_since = -1.0;  // -1: supported
    // Position reports: when the last arrived, and the wait of a held-up
    // one, allowed for by the speed rule until `held_until`.
    ServerTime last_report = -1.0;
    double held = 0.0;
    ServerTime held_until = -1.0;
    // The look he last reported, and when a report last turned it by a snap.
    Vec3 look;
    ServerTime snap_at = -1e18;
    EventTimes sight_strikes;  // hits that failed sight, at most one a second
    // The last position report the server answered with its own, and when.
    Vec3 put_back_claim;
    ServerTime put_back_time = -1e9;
    uint32_t life = 0;
    int32_t was_alive = 0;
    int32_t kicked = 0;
    const void* peer = nullptr;  // the connection these records belong to
};

struct FairPlay {
    FairPlayMode mode = FairPlayMode::flag;
    int32_t kick_score = 10;
    RuleLimits limits;
    History history;
    RecentEdits edits;
    FairPlayPlayer players[kMaxPlayers];
    uint64_t flags_total[kRuleCount] = {};
    uint64_t refused_total[kRuleCount] = {};
    uint64_t kicks_total = 0;
};

// Whether refuse and kick act on the rule; a rule that does not only counts and shows.
bool fairplay_rule_acts(Rule r);

// Settings into the running state (start-up and after a config load).
void fairplay_configure(Server& s);

// Once per frame after the players moved: the history and the flight rule.
void fairplay_frame(Server& s);

// Decision points; each returns false when the report is to be refused.
bool fairplay_hit(Server& s, int shooter, int target, int kind);
bool fairplay_position(Server& s, int player, Vec3 pos);
bool fairplay_build(Server& s, int player, int x, int y, int z);
// The game placed the player anew: a spawn, or every living player at the
// end of a round, which no death comes before. What came before is another life.
void fairplay_spawn(Server& s, int player);
// An orientation report has turned the look from `before`.
void fairplay_look(Server& s, int player, Vec3 before);
// A position report answered with the server's position: until the answer
// has reached the client, it builds from where it claimed to be.
void fairplay_put_back(Server& s, int player, Vec3 claimed);
// A round spent (the weapon's fire step), a voxel built or removed, and a
// box of voxels removed at once (a grenade's cube, a floating structure;
// inclusive bounds).
void fairplay_shot(Server& s, int player);
void fairplay_edit(Server& s, int x, int y, int z);
void fairplay_edit_box(Server& s, int x0, int y0, int z0, int x1, int y1, int z1);

// The player's score: flags over the last kSuspicionMinutes minutes, and the
// same per rule.
int fairplay_score(const FairPlay& f, int player, ServerTime now);
int fairplay_recent(const FairPlay& f, int player, Rule rule, ServerTime now);
