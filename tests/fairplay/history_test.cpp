// The history ring: its searches answer as a walk back from the newest would.
#include <gtest/gtest.h>

#include "fairplay/history.h"

namespace {

const HistorySample* walk_back(const PlayerHistory& h, ServerTime from) {
    const HistorySample* newest = history_back(h, 0);
    const HistorySample* best = nullptr;
    for (int back = 0; newest != nullptr && back < h.count; ++back) {
        const HistorySample* s = history_back(h, back);
        if (s->time < from || s->life != newest->life) break;
        best = s;
    }
    return best;
}

TEST(FairPlayHistory, OldestSinceFindsWhatAWalkBackFinds) {
    // Rings part full and wrapped many times over, with spawns (a new life)
    // at times, asked about times before, inside and after what they hold.
    uint32_t seed = 3;
    auto next = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int round = 0; round < 300; ++round) {
        PlayerHistory h;
        history_clear(h);
        EXPECT_EQ(history_oldest_since(h, 0.0), nullptr);
        uint32_t life = 1;
        double t = 10.0;
        const int pushes = 1 + next(3 * kHistoryFrames);
        for (int i = 0; i < pushes; ++i) {
            if (next(40) == 0) ++life;
            HistorySample s;
            s.time = t;
            s.life = life;
            s.alive = 1;
            history_push(h, s);
            t += 1.0 / 60.0;
        }
        for (int q = 0; q < 50; ++q) {
            const double from = t - 1.3 + 1.5 * next(1000) / 1000.0;
            ASSERT_EQ(history_oldest_since(h, from), walk_back(h, from)) << round << " " << from;
        }
    }
}

}  // namespace
