#pragma once

#include <cstdint>

#include "core/types.h"

// Where the clock takes its readings. Every slot left empty uses the
// platform; tests put in their own counter, calendar and sleep.
struct ClockSource {
    int64_t (*counter)(void* ctx) = nullptr;
    int64_t frequency = 0;  // counts per second
    int64_t (*calendar)(void* ctx) = nullptr;
    void (*sleep_1ms)(void* ctx) = nullptr;
    void* ctx = nullptr;
};

// Server clock: seconds since start-up from the monotonic counter. Held as
// ServerTime (double) so that frames and short timers keep their resolution
// over any uptime; frame_dt, the simulation step, stays f32.
struct Clock {
    ServerTime server_clock = 0.0;
    ServerTime last_frame_time = 0.0;
    float frame_dt = 0.0f;
    int64_t start_count = 0;
    double seconds_per_tick = 0.0;
    ClockSource source;
};

// Longest frame_dt that does not run a frame: frames come at most 60 times
// per second.
constexpr float kFrameTime = 0.016666668f;

void clock_start(Clock& c);
void clock_read(Clock& c);
// The raw counter reading (seconds_per_tick per count), for measuring work.
int64_t clock_counter(Clock& c);
int64_t clock_calendar(Clock& c);
void clock_sleep_1ms(Clock& c);
