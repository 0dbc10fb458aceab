#pragma once

#include <cstddef>

struct _dictionary_;
typedef struct _dictionary_ dictionary;

// Reading server_config.ini and a map's settings file by the same rules.

// Copies at most max_chars characters (and the terminating zero).
void copy_cut(char* out, size_t max_chars, const char* in);
// A key's text, or `def` when the key is absent. A section header spelt like
// a key ("[server:name]") is stored by the parser as that key without a
// value; it counts as absent.
const char* get_text_value(dictionary* d, const char* key, const char* def);
// A numeric key read whole (decimal, 0x hexadecimal, 0 octal), so that
// clamps see the written value rather than one wrapped to 32 bits. Text that
// is no number reads 0, as the parser's own integer read does.
long long get_wide(dictionary* d, const char* key, long long def);
long long clamp_wide(long long v, long long lo, long long hi);
