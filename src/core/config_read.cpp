/*
 * Turns the ini parser's stored texts into bounded strings and 64-bit numbers, so a caller can
 * clamp a value before narrowing it.
 */
#include "core/config_read.h"

#include <iniparser.h>

#include <cstdlib>
#include <cstring>

// `out` must hold max_chars + 1 bytes: a 12-character name cut at 9 fills 10.
void copy_cut(char* out, size_t max_chars, const char* in) {
    size_t n = std::strlen(in);
    if (n > max_chars) n = max_chars;
    std::memcpy(out, in, n);
    out[n] = 0;
}

const char* get_text_value(dictionary* d, const char* key, const char* def) {
    const char* v = iniparser_getstring(d, key, def);
    return v != nullptr ? v : def;
}

long long get_wide(dictionary* d, const char* key, long long def) {
    const char* v = iniparser_getstring(d, key, nullptr);
    if (v == nullptr) return def;
    return std::strtoll(v, nullptr, 0);
}

long long clamp_wide(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }
