/*
 * Empties a player's sample ring and appends to it, overwriting the oldest sample once full.
 */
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
