/*
 * Reads numbers and words from a typed line by moving a cursor through it. scan_pattern walks the
 * pattern and passes its own cursor to scan_int and scan_word for the items. Those two work on a
 * copy and store it back only on success, so a failed read consumes nothing.
 */
#include "admin/scan.h"

namespace {

int digit_value(char c, int base) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return -1;
    return v < base ? v : -1;
}

void skip_space(const char*& p) {
    while (scan_is_space(*p)) ++p;
}

}  // namespace

bool scan_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool scan_int(const char*& p, int64_t& out, bool* fits) {
    const char* q = p;
    skip_space(q);
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    int base = 10;
    // The prefix counts only with a hex digit after it: "0xg" reads as octal 0 and leaves "xg".
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && digit_value(q[2], 16) >= 0) {
        base = 16;
        q += 2;
    } else if (q[0] == '0') {
        // The 0 stays unread, so a lone "0" still has its digit; "08" gives 0 and leaves the 8.
        base = 8;
    }
    if (digit_value(*q, base) < 0) return false;
    uint64_t value = 0;
    bool wrapped = false;
    for (int d; (d = digit_value(*q, base)) >= 0; ++q) {
        const uint64_t b = static_cast<uint64_t>(base);
        // Tested before multiplying, and kept, since a wrapped value can look small again.
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / b) wrapped = true;
        value = value * b + static_cast<uint64_t>(d);
    }
    // The magnitude an int64 holds: 2^63 - 1, or 2^63 below zero.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (fits != nullptr) *fits = !wrapped && value <= limit;
    // Negated while unsigned, so a magnitude of 2^63 becomes INT64_MIN without signed overflow.
    if (negative) value = 0 - value;
    out = static_cast<int64_t>(value);
    p = q;
    return true;
}

bool scan_word(const char*& p, char* out, size_t capacity) {
    const char* q = p;
    skip_space(q);
    if (*q == '\0') return false;
    size_t n = 0;
    for (; *q != '\0' && !scan_is_space(*q); ++q)
        if (n + 1 < capacity) out[n++] = *q;
    if (capacity > 0) out[n] = '\0';
    p = q;
    return true;
}

bool scan_pattern(const char* line, const char* pattern, int64_t* ints, size_t int_count, char (*words)[64],
                  size_t word_count, bool* fits) {
    const char* p = line;
    size_t next_int = 0;
    size_t next_word = 0;
    for (const char* f = pattern; *f != '\0'; ++f) {
        if (scan_is_space(*f)) {
            skip_space(p);
        } else if (f[0] == '%' && f[1] == 'i') {
            int64_t v;
            bool fit = true;
            // Entries filled before a mismatch stay written, so the arrays are complete only on
            // true.
            if (next_int >= int_count || !scan_int(p, v, &fit)) return false;
            if (fits != nullptr) fits[next_int] = fit;
            ints[next_int++] = v;
            ++f;
        } else if (f[0] == '%' && f[1] == 's') {
            if (next_word >= word_count || !scan_word(p, words[next_word], sizeof words[next_word])) return false;
            ++next_word;
            ++f;
        } else {
            // At the line's end '\0' differs from any pattern character, so p never passes the
            // terminator.
            if (*p != *f) return false;
            ++p;
        }
    }
    return true;
}
