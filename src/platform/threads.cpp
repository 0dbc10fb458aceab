#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

void platform_background_thread() {
    // A batch thread is not scheduled in on its wake-up, only at the tick; no
    // privilege is needed to choose it.
    sched_param p{};
    p.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &p);
}
