#include "core/frame_stats.h"

#include "core/server.h"

// Nothing is measured yet: every figure reads zero.
void frame_stats_summary(const Server& s, FrameStatsSummary& out) {
    out = FrameStatsSummary{};
    out.since_start.frames = s.stats.frames;
}
