/*
 * Turns counter readings into seconds since start-up, using the caller's hooks where set and the
 * platform otherwise. clock_start must run before clock_read: until then seconds_per_tick is 0 and
 * so is server_clock.
 */
#include "core/clock.h"

#include "platform/timer.h"

namespace {
int64_t read_counter(Clock& c) {
    return c.source.counter ? c.source.counter(c.source.ctx) : platform_counter();
}
}  // namespace

void clock_start(Clock& c) {
    // A hooked counter needs its own frequency; at 0 its ticks are scaled by the platform's.
    int64_t freq = c.source.frequency > 0 ? c.source.frequency : platform_counter_frequency();
    c.seconds_per_tick = 1.0 / static_cast<double>(freq);
    c.start_count = read_counter(c);
    c.last_frame_time = 0.0;
    c.frame_dt = 0.0f;
    clock_read(c);
}

void clock_read(Clock& c) {
    int64_t ticks = read_counter(c) - c.start_count;
    c.server_clock = static_cast<double>(ticks) * c.seconds_per_tick;
}

int64_t clock_counter(Clock& c) { return read_counter(c); }

int64_t clock_calendar(Clock& c) {
    return c.source.calendar ? c.source.calendar(c.source.ctx) : platform_calendar_time();
}

void clock_sleep_1ms(Clock& c) {
    if (c.source.sleep_1ms) c.source.sleep_1ms(c.source.ctx);
    else platform_sleep_1ms();
}
