/*
 * Collects the work time of each frame and turns it into median, 99th percentile and maximum for
 * the last minute and since start. Recording feeds a fine histogram, a coarse one and a ring of
 * recent frames; the summary scans the ring and the fine histogram, caches the figures in the
 * stats and copies the counters beside them. The console command prints that summary.
 */
#include "core/frame_stats.h"

#include <enet/enet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/server.h"
#include "core/texts.h"

namespace {

// Splits each doubling from 128 us up into 64 equal steps, picked by the six bits below the
// leading one. 300 us: e is 8, 300 >> 2 is 75, its low six bits are 11, so the index is 128 + 64 +
// 11 = 203. Times of 2^47 us and more share the last bucket.
int fine_bucket(uint64_t us) {
    if (us < 128) return static_cast<int>(us);
    int e = 63 - __builtin_clzll(us);  // 7 and up
    const int index = 128 + (e - 7) * 64 + static_cast<int>((us >> (e - 6)) & 63);
    return std::min(index, kFrameFineBuckets - 1);
}

// The middle of a fine bucket, in milliseconds.
double fine_value_ms(int index) {
    // Must stay the inverse of fine_bucket. Index 203 gives e = 8, low = 75 << 2 = 300 and width
    // 4, so 0.302 ms.
    if (index < 128) return index / 1000.0;
    const int e = (index - 128) / 64 + 7;
    const uint64_t low = (uint64_t{64} + static_cast<uint64_t>((index - 128) % 64)) << (e - 6);
    const uint64_t width = uint64_t{1} << (e - 6);
    return (static_cast<double>(low) + static_cast<double>(width) / 2.0) / 1000.0;
}

// The value below which `fraction` of the counted frames lie (nearest rank).
double fine_percentile_ms(const uint64_t* fine, uint64_t total, double fraction) {
    if (total == 0) return 0.0;
    // Nearest rank counts from 1: of 250 frames, 0.99 gives 247.5, rounded up to the 248th
    // smallest.
    uint64_t rank = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(total)));
    if (rank < 1) rank = 1;
    uint64_t seen = 0;
    for (int i = 0; i < kFrameFineBuckets; ++i) {
        seen += fine[i];
        if (seen >= rank) return fine_value_ms(i);
    }
    return fine_value_ms(kFrameFineBuckets - 1);
}

uint32_t rank_in(uint32_t n, double fraction) {
    uint32_t rank = static_cast<uint32_t>(std::ceil(fraction * n));
    return rank < 1 ? 1 : rank;
}

// Walks the ring from the newest frame back and stops at the first one older than the window,
// which relies on frames being recorded in clock order.
void last_minute(const Server& s, FrameFigures& out) {
    const FrameStats& f = s.stats;
    float values[kFrameRecent];
    uint32_t n = 0;
    const double since = s.clock.server_clock - kFrameRecentSeconds;
    for (uint32_t i = 0; i < f.recent_count; ++i) {
        // Adding kFrameRecent before subtracting keeps the unsigned sum from wrapping: with
        // recent_next 0, the newest entry is at 4095.
        const uint32_t at = (f.recent_next + kFrameRecent - 1 - i) % kFrameRecent;
        if (f.recent_at[at] < since) break;
        values[n++] = f.recent_ms[at];
    }
    out = FrameFigures{};
    out.frames = n;
    if (n == 0) return;
    // One selection over everything for the 99th percentile; the maximum is
    // above it and the median below it, so each of those looks at a part.
    const uint32_t high = rank_in(n, 0.99) - 1;
    const uint32_t middle = rank_in(n, 0.5) - 1;
    // For 150 frames high is 148 and middle 74. After this selection nothing before index 148 is
    // larger than it and nothing after is smaller, which the two narrower searches below depend
    // on.
    std::nth_element(values, values + high, values + n);
    out.p99_ms = values[high];
    out.max_ms = *std::max_element(values + high, values + n);
    // The two are equal only for a single frame, whose value is already in place.
    if (middle < high) std::nth_element(values, values + middle, values + high);
    out.median_ms = values[middle];
}

void format_count(char (&out)[32], uint64_t n) {
    std::snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(n));
}

// For texts that take an int: larger counts show as 2147483647. Frame and byte counts go through
// format_count instead and keep all their digits.
int clamp_int(uint64_t n) { return static_cast<int>(std::min<uint64_t>(n, 0x7fffffff)); }

// Console replies are framed like other texts but not logged.
void reply(Server& s, const char* text) { console_output_line(s.out, nullptr, text); }

constexpr int kTextStatsMinute = 120;  // frames, "median, p99, max"
constexpr int kTextStatsStart = 121;
constexpr int kTextStatsJoins = 122;   // joins, map transfers, map edits
constexpr int kTextStatsRemovals = 123;  // kicks, bans
constexpr int kTextStatsBytes = 124;   // sent, received

void reply_figures(Server& s, int id, const FrameFigures& f) {
    char frames[32];
    char figures[96];
    format_count(frames, f.frames);
    std::snprintf(figures, sizeof figures, "%.3f, %.3f, %.3f", f.median_ms, f.p99_ms, f.max_ms);
    reply(s, get_text(s.texts, id, frames, figures));
}

}  // namespace

void frame_stats_record(FrameStats& f, double at, double work_seconds) {
    // Written as a negation so that NaN, as well as a negative time, becomes 0.
    if (!(work_seconds >= 0.0)) work_seconds = 0.0;
    const double ms = work_seconds * 1000.0;
    f.frames += 1;
    f.work_seconds_total += work_seconds;
    if (ms > f.max_ms) f.max_ms = ms;
    const double us = ms * 1000.0;
    // Converting a double beyond the range of uint64_t is undefined, so huge times are replaced by
    // a value that lands in the last bucket anyway.
    f.fine[fine_bucket(us >= 1.8e19 ? ~uint64_t{0} >> 1 : static_cast<uint64_t>(us))] += 1;
    // Upper bounds are inclusive: exactly 0.25 ms goes into bucket 1, anything above it into
    // bucket 2 or later.
    int b = 0;
    while (b < kFrameHistogramBuckets - 1 && ms > kFrameHistogramBoundsMs[b]) ++b;
    f.histogram[b] += 1;
    f.recent_ms[f.recent_next] = static_cast<float>(ms);
    f.recent_at[f.recent_next] = at;
    f.recent_next = (f.recent_next + 1) % kFrameRecent;
    if (f.recent_count < kFrameRecent) f.recent_count += 1;
}

void frame_stats_take_host_counters(Server& s) {
    ENetHost* host = s.net.host;
    if (host == nullptr) return;
    s.stats.bytes_sent += host->totalSentData;
    s.stats.bytes_received += host->totalReceivedData;
    // Zeroed once added, so the next call adds only new traffic.
    host->totalSentData = 0;
    host->totalReceivedData = 0;
}

void frame_stats_summary(const Server& s, FrameStatsSummary& out, double max_age_seconds) {
    const FrameStats& f = s.stats;
    out = FrameStatsSummary{};
    const double now = s.clock.server_clock;
    const double age = now - f.figures_at;
    // An age below zero, after the clock was set back, also forces a new calculation. With
    // max_age_seconds 0 no age passes the test.
    if (!f.figures_valid || !(age >= 0.0 && age < max_age_seconds)) {
        // The cached figures are mutable, so this writes to the stats even though the server is
        // const.
        last_minute(s, f.figures_minute);
        FrameFigures& start = f.figures_start;
        start.frames = f.frames;
        start.max_ms = f.max_ms;
        // The histogram's middle values can pass the true maximum.
        start.median_ms = std::min(fine_percentile_ms(f.fine, f.frames, 0.5), f.max_ms);
        start.p99_ms = std::min(fine_percentile_ms(f.fine, f.frames, 0.99), f.max_ms);
        f.figures_at = now;
        f.figures_valid = true;
    }
    out.last_minute = f.figures_minute;
    out.since_start = f.figures_start;
    for (int i = 0; i < kFrameHistogramBuckets; ++i) out.histogram[i] = f.histogram[i];
    out.work_seconds_total = f.work_seconds_total;
    out.joins = f.joins;
    out.map_transfers = f.map_transfers;
    out.map_edits = s.world.watch.edits;
    out.kicks = f.kicks;
    out.bans = f.bans;
    out.kills = f.kills;
    out.deaths = f.deaths;
    out.bytes_sent = f.bytes_sent;
    out.bytes_received = f.bytes_received;
    // Traffic still in the host's counters since they were last taken is added to the copy only;
    // the totals stay untouched, or it would be counted twice.
    if (s.net.host != nullptr) {
        out.bytes_sent += s.net.host->totalSentData;
        out.bytes_received += s.net.host->totalReceivedData;
    }
}

void console_stats(Server& s) {
    // The default age of 0 makes the command work out fresh figures each time.
    FrameStatsSummary sum;
    frame_stats_summary(s, sum);
    reply_figures(s, kTextStatsMinute, sum.last_minute);
    reply_figures(s, kTextStatsStart, sum.since_start);
    reply(s, get_text(s.texts, kTextStatsJoins, clamp_int(sum.joins), clamp_int(sum.map_transfers),
                   clamp_int(sum.map_edits)));
    reply(s, get_text(s.texts, kTextStatsRemovals, clamp_int(sum.kicks), clamp_int(sum.bans)));
    char sent[32], received[32];
    format_count(sent, sum.bytes_sent);
    format_count(received, sum.bytes_received);
    reply(s, get_text(s.texts, kTextStatsBytes, sent, received));
}
