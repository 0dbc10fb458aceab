#pragma once

#include <cstdint>

struct Server;

// Work time of frames (a frame without its sleep) over a window.
struct FrameFigures {
    double median_ms = 0.0;
    double p99_ms = 0.0;
    double max_ms = 0.0;
    uint64_t frames = 0;
};

// Upper bounds of the frame work-time histogram in milliseconds; the last
// bucket takes everything above the one before it.
constexpr int kFrameHistogramBuckets = 12;
constexpr double kFrameHistogramBoundsMs[kFrameHistogramBuckets] = {0.1, 0.25, 0.5, 1.0,  2.0,  4.0,
                                                                    8.0, 16.0, 33.0, 66.0, 250.0, 1e300};

// What the server tells about its own work, for the console and monitoring.
struct FrameStatsSummary {
    FrameFigures last_minute;
    FrameFigures since_start;
    uint64_t histogram[kFrameHistogramBuckets] = {};  // frames per bucket since start
    double work_seconds_total = 0.0;
    uint64_t joins = 0;
    uint64_t map_transfers = 0;
    uint64_t map_edits = 0;
    uint64_t kicks = 0;
    uint64_t bans = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
};

// Accounting state held by the server (filled in by the frame-time work).
struct FrameStats {
    uint64_t frames = 0;
};

void frame_stats_summary(const Server& s, FrameStatsSummary& out);
