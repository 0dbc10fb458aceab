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
    uint64_t kills = 0;   // players killed by an enemy's hit or grenade
    uint64_t deaths = 0;  // deaths of any cause
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
};

// Since start-up the work times go into a histogram fine enough for the
// percentiles (values below 128 us exact, above that 64 steps per doubling:
// within 1 %); the last minute keeps every frame's time, which at 60 frames
// a second fits in the ring.
constexpr int kFrameFineBuckets = 128 + 64 * 40;
constexpr int kFrameRecent = 4096;
constexpr double kFrameRecentSeconds = 60.0;

// Accounting state held by the server. Recording a frame neither allocates
// nor loops.
struct FrameStats {
    uint64_t frames = 0;
    double work_seconds_total = 0.0;
    double max_ms = 0.0;
    uint64_t fine[kFrameFineBuckets] = {};
    uint64_t histogram[kFrameHistogramBuckets] = {};
    float recent_ms[kFrameRecent] = {};
    double recent_at[kFrameRecent] = {};  // server clock at the frame's start
    uint32_t recent_next = 0;
    uint32_t recent_count = 0;

    uint64_t joins = 0;
    uint64_t map_transfers = 0;
    uint64_t kicks = 0;
    uint64_t bans = 0;
    uint64_t kills = 0;
    uint64_t deaths = 0;
    uint64_t bytes_sent = 0;  // the game host's counters, taken each frame
    uint64_t bytes_received = 0;

    // The percentiles last worked out (a scan of the minute's ring and of
    // the fine histogram), kept for callers that accept them a little old.
    mutable FrameFigures figures_minute;
    mutable FrameFigures figures_start;
    mutable double figures_at = 0.0;  // server clock when worked out
    mutable bool figures_valid = false;
};

// One frame's work time, begun at server clock `at`.
void frame_stats_record(FrameStats& f, double at, double work_seconds);
// Moves the game host's byte counters into the totals (they are 32 bits).
void frame_stats_take_host_counters(Server& s);

// The figures and counters. The counters are always current; the frame
// figures are worked out again only when those last worked out are older
// than `max_age_seconds` of server clock (0: always), so a caller asking
// several times a second pays for the scans once.
void frame_stats_summary(const Server& s, FrameStatsSummary& out, double max_age_seconds = 0.0);

// The console's `stats` command: the summary as numbered texts.
void console_stats(Server& s);
