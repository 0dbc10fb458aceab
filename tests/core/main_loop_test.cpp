#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/main_loop.h"
#include "core/server.h"
#include "core/startup.h"
#include "support/temp_folder.h"
#include "support/test_language.h"

namespace {

constexpr int64_t kNs = 1000000000;

// A counter in nanoseconds and a calendar that tests move by hand; every
// 1 ms sleep moves the counter by 1 ms.
struct FakeTime {
    int64_t count = 0;
    int64_t calendar = 1700000000;
};

void use_fake_time(Server& s, FakeTime& t) {
    s.clock.source.ctx = &t;
    s.clock.source.frequency = kNs;
    s.clock.source.counter = [](void* c) { return static_cast<FakeTime*>(c)->count; };
    s.clock.source.calendar = [](void* c) { return static_cast<FakeTime*>(c)->calendar; };
    s.clock.source.sleep_1ms = [](void* c) { static_cast<FakeTime*>(c)->count += kNs / 1000; };
}

// Console on a pipe that the test feeds; nothing typed means no key waiting.
struct PipeConsole {
    int fds[2] = {-1, -1};
    explicit PipeConsole(Server& s) {
        if (pipe(fds) != 0) return;
        s.console.fd = fds[0];
        console_open(s.console);
    }
    ~PipeConsole() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    void type(const char* text) const { ASSERT_GT(write(fds[1], text, strlen(text)), 0); }
};

class MainLoop : public ::testing::Test {
protected:
    void SetUp() override {
        use_fake_time(*s, time);
        install_mode_hooks(s->game, 0);
        clock_start(s->clock);
        s->last_second = time.calendar;
    }

    // Runs passes until a frame has run; returns the passes it took.
    int until_frame() {
        for (int i = 1; i < 100000; ++i)
            if (main_loop_pass(*s) == LoopPass::Frame) return i;
        ADD_FAILURE() << "no frame ran";
        return -1;
    }

    std::unique_ptr<Server> s = std::make_unique<Server>();
    FakeTime time;
    PipeConsole console{*s};
};

TEST_F(MainLoop, FramesComeEverySixtiethOfASecondWithoutCatchUp) {
    until_frame();
    // The counter moves 1 ms per sleep: the next frame is 17 ms later.
    EXPECT_EQ(until_frame(), 18);  // 17 sleeps of 1 ms, then the frame
    EXPECT_GE(s->clock.frame_dt, kFrameTime);
    EXPECT_NEAR(s->clock.frame_dt, 0.017f, 1e-6f);

    // A frame delayed by 100 ms runs with frame_dt near 0.1, and the one
    // after it waits for 1/60 s again.
    time.count += kNs / 10;
    EXPECT_EQ(until_frame(), 1);
    EXPECT_NEAR(s->clock.frame_dt, 0.1f, 1e-6f);
    EXPECT_EQ(until_frame(), 18);  // 17 sleeps of 1 ms, then the frame
}

TEST_F(MainLoop, ClockKeepsItsResolutionAfterMonthsOfUptime) {
    // Started 90 days ago: a single-precision clock would only tick in
    // whole seconds by now.
    time.count = 0;
    clock_start(s->clock);
    time.count = 90LL * 24 * 3600 * kNs;
    until_frame();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(until_frame(), 18);  // 17 sleeps of 1 ms, then the frame
        EXPECT_NEAR(s->clock.frame_dt, 0.017f, 1e-6f);
    }
    EXPECT_NEAR(s->clock.server_clock, 90.0 * 24 * 3600 + 0.017 * 20, 1e-6);
}

TEST_F(MainLoop, ClockReadingIsCountsTimesSecondsPerTick) {
    time.count = 5 * kNs;
    s->clock.source.frequency = 2 * kNs;  // a counter running at 2 GHz
    clock_start(s->clock);
    EXPECT_EQ(s->clock.server_clock, 0.0);
    EXPECT_EQ(s->clock.frame_dt, 0.0f);
    time.count += 3 * kNs;
    clock_read(s->clock);
    EXPECT_DOUBLE_EQ(s->clock.server_clock, 1.5);
}

TEST_F(MainLoop, FloodCountsDecayOncePerCalendarSecond) {
    s->game.players[0].flood_count = 11;
    s->game.players[1].flood_count = 1;
    s->game.players[2].flood_count = -2;
    s->game.players[3].flood_count = 0;
    s->game.players[4].flood_count = 11;  // a free slot decays too
    s->game.players[0].in_use = 1;
    until_frame();
    EXPECT_EQ(s->game.players[0].flood_count, 11);  // same second: nothing
    time.calendar += 1;
    until_frame();
    until_frame();
    EXPECT_EQ(s->game.players[0].flood_count, 8);
    EXPECT_EQ(s->game.players[1].flood_count, -2);
    EXPECT_EQ(s->game.players[2].flood_count, -2);
    EXPECT_EQ(s->game.players[3].flood_count, 0);
    EXPECT_EQ(s->game.players[4].flood_count, 8);
    EXPECT_EQ(s->last_second, time.calendar);
}

TEST_F(MainLoop, PlayerCountIsReportedAtMostOnceInTenSeconds) {
    const int64_t start = time.calendar;
    s->next_count_report = 0;
    s->net.count_changed = 1;
    until_frame();
    EXPECT_EQ(s->net.count_changed, 0);
    EXPECT_EQ(s->next_count_report, start + 10);

    time.calendar = start + 3;
    s->net.count_changed = 1;
    until_frame();
    time.calendar = start + 10;
    until_frame();
    EXPECT_EQ(s->net.count_changed, 1);  // not yet: second s + 10 is not after s + 10
    time.calendar = start + 11;
    until_frame();
    EXPECT_EQ(s->net.count_changed, 0);
    EXPECT_EQ(s->next_count_report, start + 21);
}

TEST_F(MainLoop, KeysRunBeforeFramesAndQuitStops) {
    console.type("ab");
    time.count += kNs;  // a frame is due, but waiting keys come first
    EXPECT_EQ(main_loop_pass(*s), LoopPass::Key);
    EXPECT_EQ(main_loop_pass(*s), LoopPass::Key);
    EXPECT_STREQ(s->admin.command_line, "ab");
    EXPECT_EQ(main_loop_pass(*s), LoopPass::Frame);
    console.type("\b\bquit\n");
    LoopPass last = LoopPass::Key;
    for (int i = 0; i < 7 && last != LoopPass::Stop; ++i) last = main_loop_pass(*s);
    EXPECT_EQ(last, LoopPass::Stop);
    EXPECT_STREQ(s->admin.command_line, "quit");  // a stopping line is kept
}

TEST_F(MainLoop, ScheduledReloadOfAMissingFileIsRetriedEverySecond) {
    TempFolder dir;
    std::snprintf(s->current_map_path, sizeof s->current_map_path, "%s", dir.file("gone.vxl").c_str());
    s->scheduled_reload = time.calendar + 2;
    for (int second = 1; second <= 4; ++second) {
        time.calendar += 1;
        until_frame();
        EXPECT_EQ(s->scheduled_reload != 0, true) << "second " << second;
    }
}

// The scheduled reload of a file that is there: a valid map starts a fresh
// round (text 46); a file that is no map is refused once (its own text) and
// the current map stays. After a fresh round nobody is joined or alive.
TEST_F(MainLoop, ScheduledReloadTakesAValidMapAndRefusesAnyOtherFile) {
    TempFolder dir;
    ASSERT_TRUE(dir.enter());
    ASSERT_TRUE(write_test_language(dir.path(), core_test_texts()));
    load_language(s->texts, "VxgLang", 0);
    map_generate(s->world, 5);
    ASSERT_EQ(map_save(s->world, "good.vxl"), 1);
    dir.write("bad.vxl", "this is no map");

    struct Case {
        const char* file;
        const char* text;
        int team_after;
        int alive_after;
    };
    const Case cases[] = {{"good.vxl", "\nT46\n", -1, 0}, {"bad.vxl", "\nT94 bad.vxl\n", 1, 1}};
    for (const Case& c : cases) {
        std::snprintf(s->current_map_path, sizeof s->current_map_path, "%s", c.file);
        s->scheduled_reload = time.calendar + 1;
        s->game.players[5].team = 1;
        s->game.players[5].alive = 1;
        time.calendar += 1;
        testing::internal::CaptureStdout();
        until_frame();
        time.calendar += 1;
        until_frame();  // a refused file is not tried again
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s->scheduled_reload, 0) << c.file;
        EXPECT_EQ(s->game.players[5].team, c.team_after) << c.file;
        EXPECT_EQ(s->game.players[5].alive, c.alive_after) << c.file;
        size_t first = out.find(c.text);
        EXPECT_NE(first, std::string::npos) << c.file << out;
        EXPECT_EQ(out.find(c.text, first + 1), std::string::npos) << c.file;
    }
    free_language(s->texts);
}

// The first edit the store has no room for tells the operator (text 99);
// later ones do not, until a new map is loaded.
TEST_F(MainLoop, AFullStoreIsToldOnce) {
    TempFolder dir;
    ASSERT_TRUE(dir.enter());
    ASSERT_TRUE(write_test_language(dir.path(), core_test_texts()));
    load_language(s->texts, "VxgLang", 0);
    map_generate(s->world, 5);
    ASSERT_EQ(map_save(s->world, "good.vxl"), 1);
    testing::internal::CaptureStdout();
    for (int round = 0; round < 2; ++round) {
        s->world.watch.refused += 1;
        until_frame();
        s->world.watch.refused += 1;
        until_frame();
        std::snprintf(s->current_map_path, sizeof s->current_map_path, "%s", "good.vxl");
        s->scheduled_reload = time.calendar + 1;
        time.calendar += 1;
        until_frame();
    }
    std::string out = testing::internal::GetCapturedStdout();
    const size_t first = out.find("\nT99\n");
    ASSERT_NE(first, std::string::npos) << out;
    const size_t second = out.find("\nT99\n", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.find("\nT99\n", second + 1), std::string::npos) << out;
    free_language(s->texts);
}

}  // namespace
