#include "fairplay/rules.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "world/queries.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kAimHalfSize = 2.0f;
constexpr int kWindowSamples = 4;  // moments of a window tested: the target moves little between them
constexpr int kSightMoments = 2;   // moments the shooter may have seen, per eye he may have sent from: the ends of the margin
constexpr int kSightLately = 4;    // moments over the history a hidden target is also tested at: 8 lines, one batch
constexpr int kSightLinesMax = 3 * (2 + 2 * kSightMoments) + 2 * kSightLately;

// Up to kWindowSamples samples of the newest life in the window, newest
// first, spread over it; the newest sample stands in when none lies inside.
int window_samples(const PlayerHistory& h, LagWindow window, const HistorySample* out[kWindowSamples]) {
    if (history_back(h, 0) == nullptr) return 0;
    const int inside = history_count_since(h, window.from);
    const int last = inside > 0 ? inside - 1 : 0;  // oldest `back` inside the window
    const int n = last < kWindowSamples ? last + 1 : kWindowSamples;
    for (int i = 0; i < n; ++i) {
        const int back = last < kWindowSamples ? i : last * i / (kWindowSamples - 1);
        out[i] = history_back(h, back);
    }
    return n;
}

Vec3 minus(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

bool edited_is_air(const void* context, int x, int y, int z) {
    const auto* c = static_cast<const std::pair<const RecentEdits*, ServerTime>*>(context);
    return recent_edit_since(*c->first, x, y, z, c->second);
}

}  // namespace

const char* rule_name(Rule r) {
    switch (r) {
        case Rule::sight: return "sight";
        case Rule::aim: return "aim";
        case Rule::rate: return "rate";
        case Rule::speed: return "speed";
        case Rule::flight: return "flight";
        case Rule::out_of_world: return "out_of_world";
        case Rule::reach: return "reach";
    }
    return "?";
}

LagWindow lag_window(ServerTime now, uint32_t rtt_ms, uint32_t rtt_variance_ms, bool lossy) {
    const double rtt = static_cast<double>(rtt_ms) / 1000.0, var = static_cast<double>(rtt_variance_ms) / 1000.0;
    // A resend waits about the round trip and four times its variance.
    const double resend = lossy ? rtt + 4.0 * var : 0.0;
    const double on_time = std::min(rtt + 2.0 * var + kWindowMargin, 1.0);
    const double back = std::min(on_time + resend, 1.0);  // 1 s: all the history holds
    return LagWindow{now - back, now, rtt, resend, now - on_time};
}

void recent_edit_add(RecentEdits& r, int x, int y, int z, ServerTime t) { recent_edit_add_box(r, x, y, z, x, y, z, t); }

namespace {

int16_t held16(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
int in_map(int v) { return v < 0 ? 0 : (v > 511 ? 511 : v); }

// Sets or clears ring entry `index`'s bit in the tiles its box touches.
void tiles_mark(RecentEdits& r, int index, const RecentEdit& e, bool on) {
    const uint64_t bit = 1ull << (index % 64);
    const int word = index / 64;
    for (int ty = in_map(e.y) / kEditTile; ty <= in_map(e.y1) / kEditTile; ++ty)
        for (int tx = in_map(e.x) / kEditTile; tx <= in_map(e.x1) / kEditTile; ++tx) {
            uint64_t& w = r.tiles[ty][tx][word];
            w = on ? (w | bit) : (w & ~bit);
        }
}

}  // namespace

void recent_edit_add_box(RecentEdits& r, int x0, int y0, int z0, int x1, int y1, int z1, ServerTime t) {
    RecentEdit& e = r.edits[r.next];
    if (e.time > -1e9) tiles_mark(r, r.next, e, false);
    e.x = held16(x0 < x1 ? x0 : x1);
    e.y = held16(y0 < y1 ? y0 : y1);
    e.z = held16(z0 < z1 ? z0 : z1);
    e.x1 = held16(x0 < x1 ? x1 : x0);
    e.y1 = held16(y0 < y1 ? y1 : y0);
    e.z1 = held16(z0 < z1 ? z1 : z0);
    e.time = t;
    tiles_mark(r, r.next, e, true);
    r.next = (r.next + 1) % kRecentEdits;
    if (t > r.newest) r.newest = t;
    // The column bits anew from the entries a query may still match: any
    // query from now on asks about edits since now - kEditGrace or later.
    for (auto& row : r.columns)
        for (uint64_t& word : row) word = 0;
    for (const RecentEdit& d : r.edits) {
        if (d.time < t - kEditGrace) continue;
        const int cx0 = in_map(d.x), cx1 = in_map(d.x1);
        for (int cy = in_map(d.y); cy <= in_map(d.y1); ++cy)
            for (int cx = cx0; cx <= cx1; ++cx) r.columns[cy][cx / 64] |= 1ull << (cx % 64);
    }
}

bool recent_edit_since(const RecentEdits& r, int x, int y, int z, ServerTime from) {
    if (r.newest < from) return false;
    // Cells beyond the map's columns (a walk that wraps) have no bit; an
    // entry can still name them, so they are scanned.
    auto holds = [&](const RecentEdit& e) {
        return e.time >= from && x >= e.x && x <= e.x1 && y >= e.y && y <= e.y1 && z >= e.z && z <= e.z1;
    };
    if (static_cast<unsigned>(x) < 512u && static_cast<unsigned>(y) < 512u) {
        if (((r.columns[y][x / 64] >> (x % 64)) & 1u) == 0) return false;
        const uint64_t* mask = r.tiles[y / kEditTile][x / kEditTile];
        for (int word = 0; word < kEditMaskWords; ++word)
            for (uint64_t m = mask[word]; m != 0; m &= m - 1)
                if (holds(r.edits[word * 64 + __builtin_ctzll(m)])) return true;
        return false;
    }
    for (const RecentEdit& e : r.edits)
        if (holds(e)) return true;
    return false;
}

bool recent_edit_near(const RecentEdits& r, float x, float y, float radius, float z0, float z1, ServerTime from) {
    if (r.newest < from) return false;
    for (const RecentEdit& e : r.edits) {
        if (e.time < from) continue;
        // The box's nearest voxel centre to (x, y).
        auto nearest = [](float v, int lo, int hi) {
            const float a = static_cast<float>(lo) + 0.5f, b = static_cast<float>(hi) + 0.5f;
            return v < a ? a : (v > b ? b : v);
        };
        const float ex = nearest(x, e.x, e.x1), ey = nearest(y, e.y, e.y1);
        if (std::fabs(ex - x) <= radius && std::fabs(ey - y) <= radius && static_cast<float>(e.z1) + 1.0f >= z0 &&
            static_cast<float>(e.z) <= z1)
            return true;
    }
    return false;
}

void events_add(EventTimes& e, ServerTime t) {
    e.times[e.next] = t;
    e.next = (e.next + 1) % kEventRing;
    if (e.count < kEventRing) ++e.count;
}

int events_since(const EventTimes& e, ServerTime from) {
    int n = 0;
    for (int i = 0; i < e.count; ++i)
        if (e.times[i] >= from) ++n;
    return n;
}

Vec3 body_point(const HistorySample& s, int kind) {
    // From where clients draw the body: its position, not the eye, which
    // lags a unit behind for a moment after a climbed step.
    Vec3 v = s.pos;
    if (kind == 3)
        v.z += 1.8f;
    else if (kind != 1)
        v.z += 0.9f;
    return v;
}

bool sight_rule_passes(const World& w, const RecentEdits& edits, Vec3 eye, const PlayerHistory& target,
                       LagWindow window, const PlayerHistory* shooter) {
    const HistorySample* target_newest = history_back(target, 0);
    if (target_newest == nullptr) return true;  // nothing known of the target: nothing to judge
    const std::pair<const RecentEdits*, ServerTime> context{&edits, window.to - kEditGrace};
    static const int kParts[3] = {1, 0, 3};  // head, torso, legs
    const HistorySample* shooter_newest = shooter != nullptr ? history_back(*shooter, 0) : nullptr;
    SightLine lines[kSightLinesMax];
    int count = 0;
    // Head and torso, and the legs where `legs`: lines that differ from
    // others only by a raised or earlier eye see legs alone rarely.
    auto add_moment = [&](Vec3 from, const HistorySample& t, bool legs = true) {
        for (int part : kParts) {
            if (part == 3 && !legs) continue;
            const Vec3 to = body_point(t, part);
            lines[count++] = SightLine{from.x, from.y, from.z, to.x, to.y, to.z};
        }
    };
    // Where the target is now, from the eye now and from a little higher:
    // the shooter's client is a report interval ahead of the eye the server
    // holds, and a jump or a climbed step lifts it.
    add_moment(eye, *target_newest);
    add_moment(Vec3{eye.x, eye.y, eye.z - kSightEyeRise}, *target_newest, false);
    // The server moves the shooter on as his reports come, so he sent the
    // report a one-way trip ago, from where the history shows him then, and
    // saw the target as it was a one-way trip before that and up to the
    // margin more (the update interval and his client's smoothing). On a
    // lossy link the report may also come a resend late.
    const double one_way = window.rtt / 2.0, spread = window.to - window.on_time_from - window.rtt;
    const double sent_ago[2] = {one_way, one_way + window.resend};
    const HistorySample* seen[kSightMoments] = {};
    int seen_count = 0;
    for (int k = 0; k < (window.resend > 0.0 ? 2 : 1); ++k) {
        Vec3 from = eye;
        if (shooter_newest != nullptr && sent_ago[k] > 0.0) {
            const HistorySample* then = history_oldest_since(*shooter, window.to - sent_ago[k]);
            if (then != nullptr && then->alive != 0) from = then->eye;
        }
        for (int m = 0; m < kSightMoments; ++m) {
            const double age = sent_ago[k] + one_way + spread * m / (kSightMoments - 1);
            const HistorySample* t = history_oldest_since(target, window.to - age);
            if (t == nullptr || t == target_newest) continue;
            // A moment already taken from the same eye, or a target that
            // stood still between two moments, shows the same lines.
            bool same = false;
            for (int j = 0; j < seen_count && !same; ++j)
                same = std::fabs(t->pos.x - seen[j]->pos.x) < 0.25f && std::fabs(t->pos.y - seen[j]->pos.y) < 0.25f &&
                       std::fabs(t->pos.z - seen[j]->pos.z) < 0.25f;
            if (same) continue;
            seen[seen_count++] = t;
            add_moment(from, *t, k == 0);
        }
        seen_count = 0;  // another eye: the same target points are new lines
    }
    // Seen lately: a client may show a target as it was up to a second
    // before (a report held back by two resends, a view that stood still),
    // so a hit goes through a wall only when the head and torso were hidden
    // from the eye now at moments spread over the whole history too (the
    // target moves 2 units at most between two). Walked with the window's
    // lines: one call, one line alone and the rest side by side.
    const int n = history_count_since(target, window.to - 2.0);  // the whole life in the ring
    for (int k = 0; k < kSightLately && n > 1; ++k) {
        const HistorySample* t = history_back(target, n - 1 - (n - 2) * k / kSightLately);
        for (int part : {1, 0}) {
            const Vec3 to = body_point(*t, part);
            lines[count++] = SightLine{eye.x, eye.y, eye.z, to.x, to.y, to.z};
        }
    }
    return any_line_of_sight(w, lines, count, kSightMaxCells, edited_is_air, &context) != 0;
}

float angle_degrees(Vec3 a, Vec3 b) {
    const float la = length(a), lb = length(b);
    if (!(la > 0.0f) || !(lb > 0.0f)) return 0.0f;
    float c = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    return std::acos(c) * 180.0f / kPi;
}

bool aim_rule_passes(Vec3 eye, Vec3 forward, const PlayerHistory& target, int kind, LagWindow window,
                     const RuleLimits& limits) {
    const HistorySample* samples[kWindowSamples];
    const int n = window_samples(target, window, samples);
    if (n == 0) return true;
    for (int i = 0; i < n; ++i) {
        const Vec3 d = minus(body_point(*samples[i], kind), eye);
        const float dist = length(d);
        // The aim box is a square tube: its corner lies half * sqrt 2 off the line.
        const float box = std::atan2(kAimHalfSize * 1.4142135f, dist) * 180.0f / kPi;
        if (angle_degrees(forward, d) <= box + limits.aim_degrees) return true;
    }
    return false;
}

bool snap_rule_passes(Vec3 previous_look, Vec3 look, const RuleLimits& limits) {
    return angle_degrees(previous_look, look) <= limits.snap_degrees;
}

bool rate_rule_passes(int hits, int shots, int hits_per_shot) { return hits <= (shots + kRateSlackShots) * hits_per_shot; }

double speed_held_seconds(double gap) {
    const double held = gap - kReportEvery;
    return held <= 0.0 ? 0.0 : held < kSpeedHeldMax ? held : kSpeedHeldMax;
}

bool speed_rule_passes(const PlayerHistory& h, Vec3 candidate, ServerTime now, const RuleLimits& limits,
                       double held) {
    const HistorySample* then = history_oldest_since(h, now - kSpeedWindow);
    if (then == nullptr) return true;
    const double dt = now - then->time;
    if (dt < kSpeedWindow / 2) return true;  // too short a stretch of this life to judge
    const float dx = candidate.x - then->pos.x, dy = candidate.y - then->pos.y;
    const float allowed =
        kWalkSpeedMax * limits.speed_percent / 100.0f * static_cast<float>(dt + held) + kSpeedSlack;
    return std::sqrt(dx * dx + dy * dy) <= allowed;
}

bool flight_rule_passes(double unsupported_seconds, float descended, const RuleLimits& limits) {
    return unsupported_seconds <= static_cast<double>(limits.air_seconds) || descended >= kFlightDescentMin;
}

bool body_supported(const World& w, Vec3 pos, bool crouch) {
    const float feet = pos.z + (crouch ? 1.35f : 2.25f);
    // The body's own corners, which the movement stands on (a pillar one
    // voxel wide holds it up), and wider ones, down to 1.6 below the feet:
    // a body on an edge or in a short hop is not flying.
    static const float kCorner[8][2] = {{-0.45f, -0.45f}, {0.45f, -0.45f}, {-0.45f, 0.45f}, {0.45f, 0.45f},
                                        {-0.6f, -0.6f},   {0.6f, -0.6f},   {-0.6f, 0.6f},   {0.6f, 0.6f}};
    for (float below : {0.5f, 1.6f})
        for (const auto& c : kCorner)
            if (is_solid(w, pos.x + c[0], pos.y + c[1], feet + below)) return true;
    return false;
}

bool in_world(Vec3 pos) { return pos.x >= 0.0f && pos.x < 512.0f && pos.y >= 0.0f && pos.y < 512.0f && pos.z <= 64.0f; }

bool reach_rule_passes(const PlayerHistory& h, Vec3 eye, int x, int y, int z, LagWindow window,
                       const RuleLimits& limits) {
    const Vec3 centre{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(z) + 0.5f};
    if (length(minus(centre, eye)) <= limits.reach) return true;
    // Every frame of the window, not a few moments of it: a build is rare and
    // a distance cheap, and a walking builder is past a moment's eye in 0.2 s.
    const int n = history_count_since(h, window.from);
    for (int back = 0; back < n; ++back)
        if (length(minus(centre, history_back(h, back)->eye)) <= limits.reach) return true;
    return false;
}
