#pragma once

#include <cstdint>

// Monotonic high-resolution counter and its frequency (counts per second).
int64_t platform_counter();
int64_t platform_counter_frequency();
// Sleeps about one millisecond.
void platform_sleep_1ms();
// Calendar time: whole seconds since the epoch.
int64_t platform_calendar_time();
