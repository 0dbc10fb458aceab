#pragma once

#include <cstdint>

#include "core/types.h"

// Server clock: seconds since start-up from the monotonic counter.
struct Clock {
    ServerTime server_clock = 0.0;
    ServerTime last_frame_time = 0.0;
    float frame_dt = 0.0f;
    int64_t start_count = 0;
};
