#pragma once
// The fair-play rules as pure functions over the position history, the map
// and a few recent events. Each answers "passes": true for what an honest
// client on a real link can produce.

#include <cstdint>

#include "core/types.h"
#include "fairplay/history.h"

struct World;

enum class Rule : int32_t { sight, aim, rate, speed, flight, out_of_world, reach };
constexpr int kRuleCount = 7;
const char* rule_name(Rule r);  // "sight", "aim", "rate", "speed", "flight", "out_of_world", "reach"

// The thresholds, from the settings.
struct RuleLimits {
    float aim_degrees = 10.0f;     // beyond the aim box's own angle
    float snap_degrees = 100.0f;   // largest turn of the look within kSnapSeconds before a hit
    float speed_percent = 110.0f;  // of the fastest walk the movement allows
    float air_seconds = 3.0f;      // unsupported without falling
    float reach = 14.0f;           // voxel centre to the builder's eye
};

constexpr float kWalkSpeedMax = 8.0f;    // units per second: 0.25 per 1/32 s, the walk's limit
constexpr float kSpeedSlack = 2.0f;      // units: late and bunched reports on a lossy link
// Seconds of walk a lost packet may hold back: reports are delivered in
// order, so those sent after a lost one wait and arrive with it when it is
// resent, and the position the server held meanwhile was that much behind.
// The wait is measured (the gap between two reports, less their usual
// interval), and capped so that no link hides a fast walk for long.
constexpr double kReportEvery = 0.1;  // seconds between a client's position reports
constexpr double kSpeedHeldMax = 0.5;
constexpr double kSpeedWindow = 1.0;     // seconds measured
constexpr double kSnapSeconds = 0.1;
constexpr float kFlightDescentMin = 2.0f;  // units a falling body covers in its last second at least
constexpr double kRateWindow = 2.0;      // seconds of shots and hits compared
constexpr int kRateSlackShots = 2;       // shots counted a moment after their hits, or resent hits
// Seconds added to a report's window: the 0.1 s between two WorldUpdate
// messages, which is how old the positions a client shows may be, and the
// client's own smoothing.
constexpr double kWindowMargin = 0.25;
// Seconds a voxel edit is allowed for: a client's copy of the map settles
// floating structures at its own pace, so for a few seconds it may show a
// wall or a floor that the server's map no longer has, or not yet.
constexpr double kEditGrace = 5.0;
// Sight judges a line through the map as the server holds it, from eyes the
// server had; an honest client's eye and map differ a little (a jump's arc
// reported late, a crest grazed), and now and then one of its hits fails
// alone. Hits through walls come one after another: a failure counts as a
// strike (at most one a second), and the rule fails, counts and refuses
// from the kSightStrikes-th strike within kSightStrikeWindow seconds on.
constexpr int kSightStrikes = 3;
constexpr double kSightStrikeGap = 1.0;
constexpr double kSightStrikeWindow = 10.0;
// Units a refused position report may lie from the server's and still be
// where the client builds from, until the put-back reaches it: an honest
// client's body parts from the server's by a fall or a climb, a few units.
constexpr float kPutBackClaimMax = 10.0f;
// Units above the eye the server holds that the shooter's own eye may be
// at the hit: his last position report is up to 0.1 s old, and a jump, a
// step climbed or the climb's smoothing of the eye (a unit) lift the eye
// that much in that time. Honest bots' hits that the rule refused were
// seen from a crest just under the eye.
constexpr float kSightEyeRise = 1.0f;
constexpr int kSightMaxCells = 512;      // a walk across the whole hit range and height

// The moments a report from a peer with this round trip may refer to. On a
// link that loses packets a report may come a resend late: it was sent
// from where the shooter stood that much before the newest position he
// reported, at a target shown that much earlier again.
struct LagWindow {
    ServerTime from = 0.0;
    ServerTime to = 0.0;
    double rtt = 0.0;     // seconds
    double resend = 0.0;  // seconds a report may come late; 0 on a link that loses nothing
    ServerTime on_time_from = 0.0;  // the oldest moment a report that is not late may refer to
};
LagWindow lag_window(ServerTime now, uint32_t rtt_ms, uint32_t rtt_variance_ms, bool lossy = false);

// Voxels built or removed lately: a line crossing one may have been clear
// (or blocked) when the shooter saw it. Each entry is a box of cells (one
// voxel, a grenade's cube, a floating structure's bounds), inclusive.
constexpr int kRecentEdits = 256;
struct RecentEdit {
    int16_t x = 0, y = 0, z = 0;
    int16_t x1 = 0, y1 = 0, z1 = 0;
    ServerTime time = -1e9;
};
// One bit per column of the map, set where an entry of the last kEditGrace
// seconds lies, as of the latest edit: a solid cell in a column without one
// needs no scan of the ring. (Squares of 4 x 4 columns marked a third of a
// busy area and saved little.)
constexpr int kEditRowWords = 512 / 64;
// And for each square of 8 x 8 columns, which entries of the ring touch it:
// a marked column's cell is compared with those entries only, not the ring.
constexpr int kEditTile = 8;
constexpr int kEditTiles = 512 / kEditTile;
constexpr int kEditMaskWords = kRecentEdits / 64;
struct RecentEdits {
    RecentEdit edits[kRecentEdits];
    int32_t next = 0;
    ServerTime newest = -1e9;  // time of the latest edit: nothing to scan before it
    uint64_t columns[512][kEditRowWords] = {};  // [y][x / 64], bit x % 64
    uint64_t tiles[kEditTiles][kEditTiles][kEditMaskWords] = {};  // [y / 8][x / 8], bit = ring index
};
void recent_edit_add(RecentEdits& r, int x, int y, int z, ServerTime t);
void recent_edit_add_box(RecentEdits& r, int x0, int y0, int z0, int x1, int y1, int z1, ServerTime t);
// Whether an entry since `from` holds the cell; `from` lies no earlier than
// kEditGrace before the latest edit (the column bits forget older entries).
bool recent_edit_since(const RecentEdits& r, int x, int y, int z, ServerTime from);
// An edit since `from` in the box of columns within `radius` of (x, y) and z
// from z0 to z1.
bool recent_edit_near(const RecentEdits& r, float x, float y, float radius, float z0, float z1, ServerTime from);

// Times of recent events (shots, hits) in a ring.
constexpr int kEventRing = 64;
struct EventTimes {
    ServerTime times[kEventRing] = {};
    int32_t next = 0;
    int32_t count = 0;
};
void events_add(EventTimes& e, ServerTime t);
int events_since(const EventTimes& e, ServerTime from);

// Body points a shot may see: head, torso, legs.
Vec3 body_point(const HistorySample& s, int kind);

// Sight: some moment of the window has a clear line from the shooter's eye
// to a point of the target's body; voxels edited in the last kEditGrace
// seconds count as air. The eyes: now (and a unit higher) at the target
// now; a one-way trip ago at the target a one-way trip before that and up
// to the margin more; on a lossy link also a resend earlier. A target
// hidden through the window passes still when its head or torso was in
// sight of the eye now at one of kSightLately moments over the history.
bool sight_rule_passes(const World& w, const RecentEdits& edits, Vec3 eye, const PlayerHistory& target,
                       LagWindow window, const PlayerHistory* shooter = nullptr);

// Aim: at some moment of the window the reported part lay within the aim
// tolerance of `forward` (the aim box's angle at that distance plus
// aim_degrees); and no orientation report of the kSnapSeconds before the
// hit snapped the look (see snap_rule_passes).
bool aim_rule_passes(Vec3 eye, Vec3 forward, const PlayerHistory& target, int kind, LagWindow window,
                     const RuleLimits& limits);
// A snap: one orientation report turns the look more than snap_degrees
// from the one before it. Judged report by report, not by arrival time:
// reports held up by a lost packet arrive together, and a turn made while
// they waited would show in one frame, but each of them turned it a little.
bool snap_rule_passes(Vec3 previous_look, Vec3 look, const RuleLimits& limits);
// Angle in degrees between two directions (0 when either has no length).
float angle_degrees(Vec3 a, Vec3 b);

// Rate: the hits of the window, this one included, fit the shots fired.
bool rate_rule_passes(int hits, int shots, int hits_per_shot);

// Speed: `candidate` is no farther across the ground from where the player
// was about a second ago than the walk can take him, over that second and
// the `held` seconds (see kSpeedHeldMax) his reports may have been held up.
bool speed_rule_passes(const PlayerHistory& h, Vec3 candidate, ServerTime now, const RuleLimits& limits,
                       double held = 0.0);
// The `held` allowance after reports arrived `gap` seconds apart.
double speed_held_seconds(double gap);

// Flight: unsupported for longer than a jump while descending less than a
// fall would.
bool flight_rule_passes(double unsupported_seconds, float descended, const RuleLimits& limits);
// Something solid just under the body's feet (or a little lower, for edges
// and short hops).
bool body_supported(const World& w, Vec3 pos, bool crouch);

// Out of the world: inside the map's columns and not below its bottom.
bool in_world(Vec3 pos);

// Reach: the voxel's centre lies within reach of the builder's eye now or at
// some moment of the window.
bool reach_rule_passes(const PlayerHistory& h, Vec3 eye, int x, int y, int z, LagWindow window,
                       const RuleLimits& limits);
