#pragma once
// Where every playing player was over the last second, frame by frame, so
// that a report can be judged against what its sender saw a round trip ago.
// Fixed memory: one ring per slot, written once per frame.

#include <cstdint>

#include "core/types.h"

constexpr int kHistoryFrames = 64;  // a little over one second at 60 frames per second

struct HistorySample {
    ServerTime time = 0.0;
    Vec3 pos;
    Vec3 eye;
    Vec3 forward;
    uint32_t life = 0;      // changes at every spawn: samples of one life only are compared
    uint8_t alive = 0;
    uint8_t crouch = 0;
    uint8_t supported = 0;  // something solid right under the feet
    uint8_t pad = 0;
};

struct PlayerHistory {
    HistorySample samples[kHistoryFrames];
    int32_t newest = -1;  // index of the newest sample, -1 = none
    int32_t count = 0;
};

struct History {
    PlayerHistory players[kMaxPlayers];
};

void history_clear(PlayerHistory& h);
void history_push(PlayerHistory& h, const HistorySample& s);

// The sample `back` frames before the newest (0 = newest), or null. Inline:
// a HitReport's rules read a few hundred samples.
inline const HistorySample* history_back(const PlayerHistory& h, int back) {
    static_assert((kHistoryFrames & (kHistoryFrames - 1)) == 0, "the ring's index wraps by a mask");
    if (back < 0 || back >= h.count) return nullptr;
    return &h.samples[static_cast<unsigned>(h.newest - back) & (kHistoryFrames - 1)];
}

// How many samples, newest first, are of the newest's life and no older than
// `from`. Times fall and lives never rise going back, so a binary search.
inline int history_count_since(const PlayerHistory& h, ServerTime from) {
    const HistorySample* newest = history_back(h, 0);
    if (newest == nullptr) return 0;
    auto inside = [&](int back) {
        const HistorySample* s = &h.samples[static_cast<unsigned>(h.newest - back) & (kHistoryFrames - 1)];
        return s->time >= from && s->life == newest->life && s->alive != 0;
    };
    if (!inside(0)) return 0;
    int lo = 0, hi = h.count - 1;  // inside(lo) holds
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (inside(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo + 1;
}

// The oldest sample of the same life as the newest whose time is at least
// `from`, or null when there is none.
inline const HistorySample* history_oldest_since(const PlayerHistory& h, ServerTime from) {
    const int n = history_count_since(h, from);
    return n == 0 ? nullptr : history_back(h, n - 1);
}
