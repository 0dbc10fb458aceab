#pragma once

#include <cstdint>

// Processor time the calling thread has used, in nanoseconds: unlike the
// wall clock it does not grow while the system runs other programs.
int64_t platform_thread_cpu_ns();
