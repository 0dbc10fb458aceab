/*
 * Keeps a fixed table of failed logins, one entry per address, with a counting window and a block
 * time in each. attempts_fail finds or makes the entry, starts a new window when the old one has
 * run out, and sets the block once the count reaches the limit. The other functions look the
 * address up and treat an unknown one as having no failures.
 */
#include "admin/attempts.h"

namespace {

FailedAttempts::Entry* find(FailedAttempts& a, uint32_t address) {
    for (auto& e : a.entries)
        if (e.used && e.address == address) return &e;
    return nullptr;
}

const FailedAttempts::Entry* find(const FailedAttempts& a, uint32_t address) {
    for (const auto& e : a.entries)
        if (e.used && e.address == address) return &e;
    return nullptr;
}

// A free entry, or the one whose last activity is oldest.
FailedAttempts::Entry& room(FailedAttempts& a) {
    FailedAttempts::Entry* oldest = &a.entries[0];
    for (auto& e : a.entries) {
        if (!e.used) return e;
        // Last activity is the later of the two times: an entry blocked until 160 outlives one
        // whose window began at 120.
        const double last = e.blocked_until > e.window_start ? e.blocked_until : e.window_start;
        const double oldest_last =
            oldest->blocked_until > oldest->window_start ? oldest->blocked_until : oldest->window_start;
        if (last < oldest_last) oldest = &e;
    }
    return *oldest;
}

}  // namespace

bool attempts_fail(FailedAttempts& a, uint32_t address, double now, int limit, double block_seconds) {
    FailedAttempts::Entry* e = find(a, address);
    if (e == nullptr) {
        e = &room(a);
        *e = FailedAttempts::Entry{};
        e->used = true;
        e->address = address;
        e->window_start = now;
    }
    if (now - e->window_start >= kAttemptWindow) {
        e->window_start = now;
        e->count = 0;
    }
    ++e->count;
    if (e->count < limit) return false;
    // With a limit of 5, failures one to four return false and the fifth sets the block. Further
    // failures in the same window return true again and move the block's end forward.
    e->blocked_until = now + block_seconds;
    return true;
}

bool attempts_blocked(const FailedAttempts& a, uint32_t address, double now) {
    const FailedAttempts::Entry* e = find(a, address);
    return e != nullptr && now < e->blocked_until;
}

int attempts_count(const FailedAttempts& a, uint32_t address, double now) {
    const FailedAttempts::Entry* e = find(a, address);
    if (e == nullptr || now - e->window_start >= kAttemptWindow) return 0;
    return e->count;
}

void attempts_forget(FailedAttempts& a, uint32_t address) {
    if (FailedAttempts::Entry* e = find(a, address)) *e = FailedAttempts::Entry{};
}
