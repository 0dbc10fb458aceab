#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Bans with an end, of one address or a range, kept in timedbans.txt: one
// line per ban, fields separated by tabs:
//   <address or address/bits>  <end, UTC, 2026-12-18T10:00:00Z>  <by>  <reason>
// Permanent bans of single players stay in the ban list of the rules.

struct AddressRange {
    uint32_t network = 0;  // host order: a.b.c.d is a << 24 | b << 16 | c << 8 | d
    int bits = 32;         // prefix length 0..32
};

constexpr int kMaxTimedBans = 256;

struct TimedBan {
    AddressRange range;
    int64_t until = 0;  // UTC seconds since 1970
    char by[32] = {};
    char reason[64] = {};
};

struct TimedBans {
    TimedBan entries[kMaxTimedBans];
    int count = 0;
};

// "30s", "30m", "2h", "7d", "2w": whole seconds, at most ten years.
bool parse_duration(std::string_view text, int64_t* seconds);
// "203.0.113.7" or "203.0.113.0/24"; host bits below the prefix are cleared.
bool parse_address_range(std::string_view text, AddressRange* out);
// The range as the file writes it: "a.b.c.d" for one address, else "a.b.c.d/n".
void address_range_text(const AddressRange& range, char (&out)[20]);
// An address as ENet and the lists hold it (a + b*256 + c*65536 + d*16777216).
bool address_in_range(uint32_t enet_address, const AddressRange& range);

// "2026-12-18T10:00:00Z"; and back, false for anything else.
void utc_text(int64_t seconds, char (&out)[24]);
bool parse_utc_text(std::string_view text, int64_t* seconds);

// A missing file gives no bans (0); -1 when it cannot be read. Lines that do
// not parse are skipped and counted in *skipped; they are lost on the next
// save, which the caller should say.
int timed_bans_load(TimedBans& bans, const char* path, int* skipped);
int timed_bans_save(const TimedBans& bans, const char* path);

// Adds a ban, or gives an existing ban of the same range its new end and
// reason. False when the table is full.
bool timed_ban_add(TimedBans& bans, const AddressRange& range, int64_t until, std::string_view by,
                   std::string_view reason);
bool timed_ban_remove(TimedBans& bans, const AddressRange& range);
// The ban in force for the address at time now, or nullptr.
const TimedBan* timed_ban_find(const TimedBans& bans, uint32_t enet_address, int64_t now);
// Drops the bans that have ended; how many.
int timed_bans_expire(TimedBans& bans, int64_t now);
