// Frame work-time accounting and the `stats` console command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "core/server.h"
#include "support/temp_folder.h"
#include "support/test_language.h"

namespace {

// 100 frames of 10 ms long ago, then 100 frames of 1 .. 100 ms in the last
// second.
void record_two_spells(Server& s) {
    for (int i = 0; i < 100; ++i) frame_stats_record(s.stats, i * 0.01, 0.010);
    for (int i = 1; i <= 100; ++i) frame_stats_record(s.stats, 100.0 + i * 0.01, i / 1000.0);
    // The first spell ended at 0.99 s and is over a minute old here; the second runs from 100.01
    // to 101 s and lies wholly inside the last minute.
    s.clock.server_clock = 101.0;
}

}  // namespace

TEST(FrameStats, LastMinuteExactSinceStartWithinOnePercent) {
    auto s = std::make_unique<Server>();
    record_two_spells(*s);
    FrameStatsSummary sum;
    frame_stats_summary(*s, sum);

    EXPECT_EQ(sum.last_minute.frames, 100u);
    // Nearest rank: of 100 sorted frames the median is number 50 and p99 is number 99, which are
    // 50 and 99 ms here.
    EXPECT_DOUBLE_EQ(sum.last_minute.median_ms, 50.0);
    EXPECT_DOUBLE_EQ(sum.last_minute.p99_ms, 99.0);
    EXPECT_DOUBLE_EQ(sum.last_minute.max_ms, 100.0);

    // Sorted: 1..9, 10 (101 times), 11..100.
    EXPECT_EQ(sum.since_start.frames, 200u);
    // Rank 100 of 200 falls among the 10 ms frames, which hold ranks 10 to 110. Rank 198 is 11 +
    // (198 - 111) = 98 ms. These figures may be off by one percent, while the maximum below must
    // be exact.
    EXPECT_NEAR(sum.since_start.median_ms, 10.0, 0.1);
    EXPECT_NEAR(sum.since_start.p99_ms, 98.0, 0.98);
    EXPECT_DOUBLE_EQ(sum.since_start.max_ms, 100.0);
    // 100 frames of 10 ms make 1 s, and 1 to 100 ms add up to 5050 ms.
    EXPECT_NEAR(sum.work_seconds_total, 1.0 + 5.05, 1e-9);

    // Bounds 0.1 0.25 0.5 1 2 4 8 16 33 66 250 and above.
    const uint64_t expected[kFrameHistogramBuckets] = {0, 0, 0, 1, 1, 2, 4, 108, 17, 33, 34, 0};
    // A bound belongs to the bucket it closes, so 1 ms counts in the fourth bucket. The 108 is the
    // eight values 9 to 16 ms plus the hundred 10 ms frames of the first spell.
    for (int i = 0; i < kFrameHistogramBuckets; ++i) EXPECT_EQ(sum.histogram[i], expected[i]) << i;

    // A minute later the last minute is empty; start-up figures stay.
    s->clock.server_clock = 200.0;
    // The same summary is filled again, so the old maximum of 100 ms must be overwritten with 0
    // and not left standing.
    frame_stats_summary(*s, sum);
    EXPECT_EQ(sum.last_minute.frames, 0u);
    EXPECT_EQ(sum.last_minute.max_ms, 0.0);
    EXPECT_EQ(sum.since_start.frames, 200u);
}

TEST(FrameStats, ShortAndHugeFramesAndAnEmptyRecord) {
    auto s = std::make_unique<Server>();
    FrameStatsSummary sum;
    // With no frames there is no rank to look up, and the figures must come out as 0.
    frame_stats_summary(*s, sum);
    EXPECT_EQ(sum.since_start.frames, 0u);
    EXPECT_EQ(sum.since_start.median_ms, 0.0);

    frame_stats_record(s->stats, 0.0, 0.0000004);  // below a microsecond
    frame_stats_record(s->stats, 0.0, 3600.0);     // an hour
    frame_stats_record(s->stats, 0.0, -1.0);       // a clock that went back counts as 0
    frame_stats_summary(*s, sum);
    EXPECT_EQ(sum.since_start.frames, 3u);
    EXPECT_DOUBLE_EQ(sum.since_start.max_ms, 3600000.0);
    // Rank 2 of 3 is the 0.4 microsecond frame, which has to read as exactly 0.
    EXPECT_EQ(sum.since_start.median_ms, 0.0);
    EXPECT_NEAR(sum.since_start.p99_ms, 3600000.0, 36000.0);
    // The frame of negative length lands in the first bucket beside the very short one, and the
    // hour goes into the last bucket, which has no upper bound.
    EXPECT_EQ(sum.histogram[0], 2u);
    EXPECT_EQ(sum.histogram[kFrameHistogramBuckets - 1], 1u);
}

// Few frames in the last minute: nearest ranks, whatever the order.
TEST(FrameStats, LastMinuteOfOneTwoAndThreeFrames) {
    // The times are listed in the order they are recorded. For {2, 1} the median is rank 1 of the
    // sorted pair, so 1 and not the mean 1.5, while p99 rounds up to rank 2.
    struct Case {
        std::vector<double> ms;
        double median, p99, max;
    } cases[] = {{{7.0}, 7.0, 7.0, 7.0}, {{2.0, 1.0}, 1.0, 2.0, 2.0}, {{3.0, 1.0, 2.0}, 2.0, 3.0, 3.0},
                 {{5.0, 5.0, 1.0, 5.0}, 5.0, 5.0, 5.0}};
    for (const Case& c : cases) {
        auto s = std::make_unique<Server>();
        for (double ms : c.ms) frame_stats_record(s->stats, 10.0, ms / 1000.0);
        s->clock.server_clock = 11.0;
        FrameStatsSummary sum;
        frame_stats_summary(*s, sum);
        SCOPED_TRACE(c.ms.size());
        EXPECT_EQ(sum.last_minute.frames, c.ms.size());
        EXPECT_DOUBLE_EQ(sum.last_minute.median_ms, c.median);
        EXPECT_DOUBLE_EQ(sum.last_minute.p99_ms, c.p99);
        EXPECT_DOUBLE_EQ(sum.last_minute.max_ms, c.max);
    }
}

// Figures kept for a second: within the second the kept ones (counters
// current), after it the same as worked out afresh, every time.
TEST(FrameStats, KeptFiguresMatchFreshOnesOnceRenewed) {
    // Both records get the same frames and clock. Only the first is asked with a keep time of one
    // second, so the second gives the figures to compare with.
    auto s = std::make_unique<Server>();
    auto fresh = std::make_unique<Server>();
    FrameStatsSummary kept, now;
    uint32_t x = 99;
    FrameStatsSummary first;
    for (int step = 0; step < 400; ++step) {
        // Quarter-second steps of 15 frames with spread-out work times, and a
        // long frame now and then.
        for (int i = 0; i < 15; ++i) {
            // A repeatable sequence that relies on unsigned wraparound. Its upper 20 bits add at
            // most about 1.05 ms to the base of 0.1 ms.
            x = x * 1664525u + 1013904223u;
            const double work = (step % 37 == 0 && i == 0) ? 0.05 : 0.0001 + (x >> 12) * 1e-9;
            // The last frame of a step lies 14/60 s, about 0.233 s, after its start, so times keep
            // rising from one step to the next.
            const double at = step * 0.25 + i / 60.0;
            frame_stats_record(s->stats, at, work);
            frame_stats_record(fresh->stats, at, work);
        }
        s->stats.joins = fresh->stats.joins = static_cast<uint64_t>(step);
        // Renewals fall at 0.25, 1.25, 2.25 and so on, exactly one second apart. A rounding error
        // here could move a renewal to the next step and break the step % 4 test below.
        s->clock.server_clock = fresh->clock.server_clock = (step + 1) * 0.25;  // exact in binary
        frame_stats_summary(*s, kept, 1.0);
        frame_stats_summary(*fresh, now);
        SCOPED_TRACE(step);
        // Counters and the histogram are compared on every step, because they must be current even
        // when the percentiles are kept.
        ASSERT_EQ(kept.joins, now.joins);
        ASSERT_EQ(kept.histogram[3], now.histogram[3]);
        if (step % 4 == 0) {
            // Renewed (the first call, then every fourth quarter-second).
            ASSERT_EQ(kept.last_minute.frames, now.last_minute.frames);
            ASSERT_EQ(kept.last_minute.median_ms, now.last_minute.median_ms);
            ASSERT_EQ(kept.last_minute.p99_ms, now.last_minute.p99_ms);
            ASSERT_EQ(kept.last_minute.max_ms, now.last_minute.max_ms);
            ASSERT_EQ(kept.since_start.frames, now.since_start.frames);
            ASSERT_EQ(kept.since_start.median_ms, now.since_start.median_ms);
            ASSERT_EQ(kept.since_start.p99_ms, now.since_start.p99_ms);
            ASSERT_EQ(kept.since_start.max_ms, now.since_start.max_ms);
            first = kept;
        } else {
            // Kept: the figures of the last renewal, less than a second old.
            ASSERT_EQ(kept.since_start.frames, first.since_start.frames);
            ASSERT_EQ(kept.last_minute.p99_ms, first.last_minute.p99_ms);
            // At most three steps have passed since the renewal, which is 45 frames.
            ASSERT_LT(now.since_start.frames - kept.since_start.frames, 60u);
        }
    }
    // A clock that went back renews them too.
    s->clock.server_clock = fresh->clock.server_clock = 1.0;
    // The last renewal was at 99.25 s, so the age of the kept figures is now negative. Checking
    // only for an age of a second or more would keep them.
    frame_stats_summary(*s, kept, 1.0);
    frame_stats_summary(*fresh, now);
    EXPECT_EQ(kept.last_minute.frames, now.last_minute.frames);
}

TEST(FrameStats, EveryFrameOfTheLoopIsRecorded) {
    struct Fake {
        int64_t count = 0;
    } fake;
    auto s = std::make_unique<Server>();
    s->clock.source.ctx = &fake;
    s->clock.source.frequency = 1000000;
    // Each reading moves the counter 100 us: a frame's work reads as 100 us.
    s->clock.source.counter = [](void* c) { return static_cast<Fake*>(c)->count += 100; };
    s->clock.source.calendar = [](void*) { return int64_t{1700000000}; };
    s->clock.source.sleep_1ms = [](void* c) { static_cast<Fake*>(c)->count += 1000; };
    install_mode_hooks(s->game, 0);
    clock_start(s->clock);
    // Matching the fake calendar keeps the once-a-second work from being due in the first pass.
    s->last_second = 1700000000;
    int frames = 0;
    // The limit on passes makes a loop that never reaches a frame fail the count below instead of
    // hanging.
    for (int i = 0; i < 100000 && frames < 5; ++i)
        if (main_loop_pass(*s) == LoopPass::Frame) ++frames;
    ASSERT_EQ(frames, 5);
    FrameStatsSummary sum;
    frame_stats_summary(*s, sum);
    EXPECT_EQ(sum.since_start.frames, 5u);
    EXPECT_EQ(sum.last_minute.frames, 5u);
    EXPECT_NEAR(sum.last_minute.max_ms, 0.1, 1e-6);
}

TEST(FrameStats, StatsCommandPrintsTheSummary) {
    TempFolder dir;
    ASSERT_TRUE(dir.enter());
    std::vector<TestText> texts = core_test_texts();
    // The five texts the command prints are added in short forms that are easy to find in the
    // output. The number after the id goes with the argument list: 8 for two strings, 6 for three
    // integers, 7 for two.
    texts.push_back({120, 8, "T120 %s | %s"});
    texts.push_back({121, 8, "T121 %s | %s"});
    texts.push_back({122, 6, "T122 %d %d %d"});
    texts.push_back({123, 7, "T123 %d %d"});
    texts.push_back({124, 8, "T124 %s %s"});
    ASSERT_TRUE(write_test_language(dir.path(), texts));
    auto s = std::make_unique<Server>();
    load_language(s->texts, "VxgLang", 0);
    record_two_spells(*s);
    s->stats.joins = 3;
    s->stats.map_transfers = 4;
    // The edit count is taken from the world's watch record and not from the statistics, yet it is
    // printed on the same line as joins and transfers.
    s->world.watch.edits = 5;
    s->stats.kicks = 6;
    s->stats.bans = 7;
    // More than 32 bits can hold, so a byte count narrowed on its way to the text would show.
    s->stats.bytes_sent = 5000000000ull;
    s->stats.bytes_received = 8;

    testing::internal::CaptureStdout();
    EXPECT_EQ(console_execute_line(*s, "stats"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    free_language(s->texts);
    EXPECT_NE(out.find("T120 100 | 50.000, 99.000, 100.000"), std::string::npos) << out;
    // Only the frame count is matched here, because the percentiles since the start are
    // approximate.
    EXPECT_NE(out.find("T121 200 | "), std::string::npos) << out;
    EXPECT_NE(out.find("T122 3 4 5"), std::string::npos) << out;
    EXPECT_NE(out.find("T123 6 7"), std::string::npos) << out;
    EXPECT_NE(out.find("T124 5000000000 8"), std::string::npos) << out;
}
