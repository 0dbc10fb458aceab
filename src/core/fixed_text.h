#pragma once
// Text appended piece by piece into a caller's buffer, for lines built on a
// hot path: printf spends most of a microsecond on each "%.2f", and a
// flagged HitReport's evidence holds ten of them.

#include <cstddef>
#include <cstdint>

struct FixedText {
    char* out = nullptr;
    size_t cap = 0;  // bytes of `out`, the terminator included
    size_t n = 0;    // characters written; the text is always terminated
};

FixedText fixed_text(char* out, size_t cap);
void text_put(FixedText& t, const char* s);
void text_put_int(FixedText& t, int64_t v);
// As "%.*f" with 0 to 3 decimals: v times 10^decimals rounded to the nearest
// integer, ties to even. That is exactly printf's text whenever the product
// is exact in a double, as it is for every float and for any double with no
// decimals; NaN, infinities and magnitudes of 1e15 or more go through printf.
void text_put_fixed(FixedText& t, double v, int decimals);
