/*
 * Reads the calling thread's CPU clock in nanoseconds; a failed read gives 0.
 */
#include "platform/thread_clock.h"

#include <time.h>

int64_t platform_thread_cpu_ns() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
