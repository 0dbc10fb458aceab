#pragma once

#include <cstdint>

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Integer rectangle of columns: x0 <= x < x1, y0 <= y < y1.
struct Rect {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
};

// Server clock readings: seconds since start-up. Held as double so that the
// frame rule and the short timers keep millisecond resolution for any uptime.
using ServerTime = double;

constexpr int kMaxPlayers = 32;
constexpr uint8_t kNoPlayer = 255;
