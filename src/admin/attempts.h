#pragma once

#include <cstdint>

// Failed logins per address over a minute, for the chat's kick after five
// wrong secrets and the HTTP API's refusal after ten. Fixed memory: when the
// table is full the oldest entry makes room.

constexpr int kAttemptSlots = 64;
constexpr double kAttemptWindow = 60.0;

struct FailedAttempts {
    struct Entry {
        uint32_t address = 0;
        double window_start = 0;
        double blocked_until = 0;
        int count = 0;
        bool used = false;
    };
    Entry entries[kAttemptSlots];
};

// Counts a failure from address at time now (seconds). When the failures of
// the current minute reach limit, the address is blocked for block_seconds
// and true is returned.
bool attempts_fail(FailedAttempts& a, uint32_t address, double now, int limit, double block_seconds);
bool attempts_blocked(const FailedAttempts& a, uint32_t address, double now);
// Failures of the current minute.
int attempts_count(const FailedAttempts& a, uint32_t address, double now);
void attempts_forget(FailedAttempts& a, uint32_t address);
