#pragma once

#include <cstdio>

// The log file. No time stamps; one tagged line per console text.
struct Log {
    char path[260] = {};
    int state = 0;  // 0 never opened, 1 open, 2 closed
    std::FILE* file = nullptr;
};
