/*
 * Keeps a fixed table of address bans with end times and moves it between memory and a
 * tab-separated text file. Small readers take characters from the front of a string_view and fail
 * at the first mismatch, so callers chain them and refuse leftovers. Addresses are compared in
 * host order with the bits below the prefix cleared, and times are UTC seconds converted by
 * calendar arithmetic alone. Nothing here locks the table. Adding, removing and expiring change
 * memory only, so a change reaches the file when timed_bans_save is called.
 */
#include "admin/timed_bans.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace {

// 3660 days, or 316224000 seconds: ten years, each counted with 366 days.
constexpr int64_t kMaxDuration = int64_t{10} * 366 * 86400;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most max_digits from the front of text.
bool take_number(std::string_view& text, int max_digits, int64_t* out) {
    size_t n = 0;
    int64_t v = 0;
    while (n < text.size() && digit(text[n])) {
        // One digit too many fails the whole read instead of being left for the next reader.
        // Callers here ask for at most 9 digits, so v cannot overflow.
        if (static_cast<int>(n) >= max_digits) return false;
        v = v * 10 + (text[n] - '0');
        ++n;
    }
    if (n == 0) return false;
    text.remove_prefix(n);
    *out = v;
    return true;
}

bool take_char(std::string_view& text, char c) {
    if (text.empty() || text[0] != c) return false;
    text.remove_prefix(1);
    return true;
}

// Shifting a 32-bit value by 32 is undefined, so prefix 0 is answered apart, with a mask that
// matches every address. For 24 bits the shift is 8, giving 0xFFFFFF00.
uint32_t mask(int bits) { return bits == 0 ? 0u : ~uint32_t{0} << (32 - bits); }

uint32_t host_order(uint32_t enet_address) {
    const uint32_t a = enet_address & 0xffu, b = (enet_address >> 8) & 0xffu, c = (enet_address >> 16) & 0xffu,
                   d = enet_address >> 24;
    return a << 24 | b << 16 | c << 8 | d;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the year before, which puts the leap day last and
    // lets one formula give the month offsets. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy
    // 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, in eras of 146097 days (400 years) that begin on 1 March. The
// divisions by 1460, 36524 and 146096 correct for leap days, so the last day of a leap year does
// not slip into the next one.
void civil_from_days(int64_t z, int64_t* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// Copies text into a field, tabs and control characters as '?', so a reason
// cannot add a field or a line to the file.
template <size_t N>
void copy_field(char (&out)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (size_t i = 0; i < n; ++i) {
        // As a signed char, a UTF-8 byte above 127 would be negative and fall under the < 32 test.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
}

bool same_range(const AddressRange& a, const AddressRange& b) { return a.network == b.network && a.bits == b.bits; }

// One line of the file; false when it does not parse.
bool parse_line(std::string_view line, TimedBan& out) {
    std::string_view fields[4];
    for (int i = 0; i < 3; ++i) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    // The reason is everything after the third tab and may be empty; further tabs in it become '?'
    // in copy_field.
    fields[3] = line;
    TimedBan b{};
    if (!parse_address_range(fields[0], &b.range) || !parse_utc_text(fields[1], &b.until)) return false;
    copy_field(b.by, fields[2]);
    copy_field(b.reason, fields[3]);
    // Assigned only once everything has parsed, so a bad line leaves out unchanged.
    out = b;
    return true;
}

}  // namespace

bool parse_duration(std::string_view text, int64_t* seconds) {
    int64_t n = 0;
    // Exactly one character must follow the number, so "30" and "30min" both fail, as does "0s".
    if (!take_number(text, 9, &n) || n == 0 || text.size() != 1) return false;
    int64_t unit = 0;
    switch (text[0]) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 7 * 86400; break;
        default: return false;
    }
    // Comparing against the divided limit checks the range before multiplying. For weeks it is
    // 316224000 / 604800 = 522, so "522w" passes and "523w" fails.
    if (n > kMaxDuration / unit) return false;
    *seconds = n * unit;
    return true;
}

bool parse_address_range(std::string_view text, AddressRange* out) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && !take_char(text, '.')) return false;
        int64_t n = 0;
        // "010" could mean ten or octal eight, so a zero followed by a digit is refused; a lone
        // "0" passes.
        const bool leading_zero = text.size() > 1 && text[0] == '0' && digit(text[1]);
        if (leading_zero || !take_number(text, 3, &n) || n > 255) return false;
        value = value << 8 | static_cast<uint32_t>(n);
    }
    int64_t bits = 32;
    if (take_char(text, '/')) {
        if (!take_number(text, 2, &bits) || bits > 32) return false;
    }
    if (!text.empty()) return false;
    out->bits = static_cast<int>(bits);
    out->network = value & mask(out->bits);
    return true;
}

void address_range_text(const AddressRange& range, char (&out)[20]) {
    const uint32_t v = range.network;
    if (range.bits == 32)
        std::snprintf(out, sizeof out, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xffu, (v >> 8) & 0xffu, v & 0xffu);
    else
        std::snprintf(out, sizeof out, "%u.%u.%u.%u/%d", v >> 24, (v >> 16) & 0xffu, (v >> 8) & 0xffu, v & 0xffu,
                      range.bits);
}

bool address_in_range(uint32_t enet_address, const AddressRange& range) {
    return (host_order(enet_address) & mask(range.bits)) == range.network;
}

void utc_text(int64_t seconds, char (&out)[24]) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 becomes day -1
    // with 86399 seconds, 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y = 0;
    int m = 0, d = 0;
    civil_from_days(days, &y, &m, &d);
    std::snprintf(out, sizeof out, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
}

bool parse_utc_text(std::string_view text, int64_t* seconds) {
    int64_t y, mo, d, h, mi, s;
    if (text.size() != 20) return false;
    if (!take_number(text, 4, &y) || !take_char(text, '-') || !take_number(text, 2, &mo) || !take_char(text, '-') ||
        !take_number(text, 2, &d) || !take_char(text, 'T') || !take_number(text, 2, &h) || !take_char(text, ':') ||
        !take_number(text, 2, &mi) || !take_char(text, ':') || !take_number(text, 2, &s) || !take_char(text, 'Z') ||
        !text.empty())
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    // An impossible day rolls over into the next month, so converting back exposes it: 2026-02-30
    // returns as 2 March.
    const int64_t days = days_from_civil(y, mo, d);
    int64_t cy = 0;
    int cm = 0, cd = 0;
    civil_from_days(days, &cy, &cm, &cd);
    if (cm != mo || cd != d) return false;  // 31 November and the like
    *seconds = days * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

int timed_bans_load(TimedBans& bans, const char* path, int* skipped) {
    // Cleared before the file is opened, so a missing or unreadable file leaves an empty table,
    // not the old one.
    bans.count = 0;
    if (skipped != nullptr) *skipped = 0;
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return platform_file_missing(path) ? 0 : -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        size_t length = std::strlen(line);
        const bool whole = length > 0 && line[length - 1] == '\n';
        // A full buffer without a newline holds only the start of a line. The rest is read away,
        // or its tail would be parsed as a line of its own.
        if (!whole && length + 1 == sizeof line) {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            if (skipped != nullptr) ++*skipped;
            continue;
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
        const std::string_view view(line, length);
        const size_t first = view.find_first_not_of(" \t");
        if (first == std::string_view::npos || view[first] == '#') continue;
        TimedBan b;
        // Once the table is full, further bans count as skipped too.
        if (bans.count < kMaxTimedBans && parse_line(view, b)) bans.entries[bans.count++] = b;
        else if (skipped != nullptr) ++*skipped;
    }
    // fgets returns null at the end and on an error alike, so the stream is asked before it is
    // closed. After -1 the table still holds the bans read so far.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? -1 : 0;
}

int timed_bans_save(const TimedBans& bans, const char* path) {
    std::string text = "# range\tends (UTC)\tby\treason\n";
    for (int i = 0; i < bans.count; ++i) {
        const TimedBan& b = bans.entries[i];
        char range[20], until[24];
        address_range_text(b.range, range);
        utc_text(b.until, until);
        // by and reason need no escaping here, because copy_field replaced tabs and line breaks
        // when the entry was filled.
        text.append(range).append("\t").append(until).append("\t").append(b.by).append("\t").append(b.reason);
        text.append("\n");
    }
    return platform_write_file_atomic(path, text.data(), text.size(), 0600);
}

bool timed_ban_add(TimedBans& bans, const AddressRange& range, int64_t until, std::string_view by,
                   std::string_view reason) {
    TimedBan* b = nullptr;
    for (int i = 0; i < bans.count && b == nullptr; ++i)
        if (same_range(bans.entries[i].range, range)) b = &bans.entries[i];
    if (b == nullptr) {
        if (bans.count >= kMaxTimedBans) return false;
        b = &bans.entries[bans.count++];
    }
    b->range = range;
    b->until = until;
    copy_field(b->by, by);
    copy_field(b->reason, reason);
    return true;
}

bool timed_ban_remove(TimedBans& bans, const AddressRange& range) {
    for (int i = 0; i < bans.count; ++i) {
        if (!same_range(bans.entries[i].range, range)) continue;
        // Closing the gap keeps the order, and timed_ban_find returns the first match in that
        // order.
        for (int j = i + 1; j < bans.count; ++j) bans.entries[j - 1] = bans.entries[j];
        --bans.count;
        return true;
    }
    return false;
}

const TimedBan* timed_ban_find(const TimedBans& bans, uint32_t enet_address, int64_t now) {
    for (int i = 0; i < bans.count; ++i) {
        const TimedBan& b = bans.entries[i];
        // The end itself is outside the ban: at now == until it is over, as in timed_bans_expire.
        // The pointer leads into the table, so removing or expiring bans can put another entry
        // behind it.
        if (now < b.until && address_in_range(enet_address, b.range)) return &b;
    }
    return nullptr;
}

int timed_bans_expire(TimedBans& bans, int64_t now) {
    int kept = 0;
    // Compacts in place: kept never passes i, so no entry is overwritten before it has been looked
    // at.
    for (int i = 0; i < bans.count; ++i)
        if (now < bans.entries[i].until) bans.entries[kept++] = bans.entries[i];
    const int dropped = bans.count - kept;
    bans.count = kept;
    return dropped;
}
