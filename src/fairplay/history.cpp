#include "fairplay/history.h"

void history_clear(PlayerHistory& h) {
    h.newest = -1;
    h.count = 0;
}

void history_push(PlayerHistory& h, const HistorySample& s) {
    h.newest = (h.newest + 1) % kHistoryFrames;
    h.samples[h.newest] = s;
    if (h.count < kHistoryFrames) ++h.count;
}

const HistorySample* history_back(const PlayerHistory& h, int back) {
    if (back < 0 || back >= h.count) return nullptr;
    return &h.samples[(h.newest - back + kHistoryFrames) % kHistoryFrames];
}

const HistorySample* history_oldest_since(const PlayerHistory& h, ServerTime from) {
    const HistorySample* newest = history_back(h, 0);
    if (newest == nullptr) return nullptr;
    const HistorySample* best = nullptr;
    for (int back = 0; back < h.count; ++back) {
        const HistorySample* s = history_back(h, back);
        if (s->time < from || s->life != newest->life || s->alive == 0) break;
        best = s;
    }
    return best;
}
