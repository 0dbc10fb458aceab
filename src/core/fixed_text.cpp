/*
 * Builds text in a caller's fixed buffer without printf, except for doubles too large or not
 * finite; what does not fit is dropped and the terminator stays in place.
 */
#include "core/fixed_text.h"

#include <cmath>
#include <cstdio>

namespace {

void put_char(FixedText& t, char c) {
    if (t.n + 1 >= t.cap) return;
    t.out[t.n++] = c;
    t.out[t.n] = 0;
}

void put_digits(FixedText& t, uint64_t v, int min_digits) {
    // Digits come out lowest first and are then put in reverse; 5 with min_digits 2 gives "05". A
    // 64-bit value needs at most 20.
    char d[24];
    int k = 0;
    do {
        d[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 || k < min_digits);
    while (k > 0) put_char(t, d[--k]);
}

}  // namespace

FixedText fixed_text(char* out, size_t cap) {
    FixedText t;
    t.out = out;
    t.cap = cap;
    if (cap > 0) out[0] = 0;
    return t;
}

void text_put(FixedText& t, const char* s) {
    while (*s != 0 && t.n + 1 < t.cap) t.out[t.n++] = *s++;
    if (t.cap > 0) t.out[t.n] = 0;
}

void text_put_int(FixedText& t, int64_t v) {
    if (v < 0) put_char(t, '-');
    // Negating as unsigned keeps the smallest int64_t well defined.
    put_digits(t, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 1);
}

void text_put_fixed(FixedText& t, double v, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 3) decimals = 3;
    if (!std::isfinite(v) || std::fabs(v) >= 1e15) {
        char b[512];
        std::snprintf(b, sizeof b, "%.*f", decimals, v);
        text_put(t, b);
        return;
    }
    static const double kScale[4] = {1.0, 10.0, 100.0, 1000.0};
    static const uint64_t kUnit[4] = {1, 10, 100, 1000};
    // Below 1e15 the product stays under 1e18 and fits uint64_t. 1.25 with one decimal: 12.5 ties
    // to 12, giving "1.2".
    const double scaled = std::nearbyint(std::fabs(v) * kScale[decimals]);  // ties to even
    const uint64_t whole = static_cast<uint64_t>(scaled);
    if (std::signbit(v)) put_char(t, '-');
    put_digits(t, whole / kUnit[decimals], 1);
    if (decimals > 0) {
        put_char(t, '.');
        put_digits(t, whole % kUnit[decimals], decimals);
    }
}
