/*
 * Wraps the POSIX clocks; the counter reads CLOCK_MONOTONIC in nanoseconds, so its frequency is
 * the constant 1000000000.
 */
#include "platform/timer.h"

#include <time.h>

int64_t platform_counter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t platform_counter_frequency() { return 1000000000; }

void platform_sleep_1ms() {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

int64_t platform_calendar_time() { return static_cast<int64_t>(time(nullptr)); }
