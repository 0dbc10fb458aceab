#pragma once

#include <cstddef>
#include <cstdint>

// Reading typed commands the way the operator and the players expect from
// the C library's scanf, without its undefined behaviour on huge numbers and
// with every word bounded by its buffer.

// Skips white space, then reads an integer with an optional sign: decimal,
// hexadecimal after "0x"/"0X", octal after a leading 0. Digits beyond what
// an int64 holds wrap, so the low bits of a huge number are kept as scanf
// into an int keeps them; `fits` (when given) is false then, so that a
// caller who needs the whole value (a player id) can refuse it. Advances `p`
// past what was read; false (p unchanged) when no digit follows.
bool scan_int(const char*& p, int64_t& out, bool* fits = nullptr);

// Skips white space, then reads one word (up to the next white space) into
// `out` of `capacity` bytes; a longer word is cut to capacity - 1 characters
// and the rest of it is skipped. False when no word follows.
bool scan_word(const char*& p, char* out, size_t capacity);

// Matches `line` against a pattern of literal characters, white space (any
// amount, also none) and the items "%i" (scan_int) and "%s" (scan_word).
// Each %i fills the next entry of `ints` (and of `fits`, when given: whether
// the number fitted, as scan_int says), each %s the next word buffer of
// `words`. Whatever follows the last item is ignored. True when every item
// was read.
bool scan_pattern(const char* line, const char* pattern, int64_t* ints, size_t int_count, char (*words)[64],
                  size_t word_count, bool* fits = nullptr);

bool scan_is_space(char c);
