#pragma once

// The grammar of catalogue texts, shared by the server's loader and the text
// compiler: which arguments each text id takes, which printf conversions may
// stand for them, and the formatter that fills them in.
//
// Argument signatures are strings of one letter per argument, in order:
//   'i'  an int          conversions d i u x X o
//   'u'  a u32           conversions u x X o
//   's'  a C string      conversion  s
// Every conversion may carry flags, a width and a precision of at most three
// digits each; '*', '$', length modifiers and every other conversion (n, p,
// floats, c) are refused. "%%" is a literal percent sign.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Highest text id with a known signature.
constexpr int kTextMaxId = 189;

// The argument signature of a text id, or nullptr when the id is not used.
const char* text_signature(int id);

// Number of arguments a kind calls for: 0..3, or -1 for the kinds whose text
// is always empty (0 and 10..255).
int text_kind_arg_count(uint32_t kind);

// The kind written for a signature (1 none; 2 int, 4 string, 9 u32; 3 int and
// string, 5 string and int, 7 two ints, 8 two strings; 6 three ints), or -1.
int text_kind_for_signature(const char* signature);

struct TextFormatError {
    size_t offset = 0;     // byte offset of the offending conversion
    char message[96] = {};
};

// Checks that every conversion of `format` accepts the argument it will be
// given under `signature`. With `exact`, every argument must be used as well
// (the compiler's rule); otherwise leaving trailing arguments out is fine.
// Returns the number of conversions used, or -1 with `error` filled in.
int check_text_format(const char* format, const char* signature, bool exact,
                      TextFormatError* error);

// Formats an already checked `format` into `out` (always terminated, cut to
// fit). String arguments have their control characters replaced by '?' so
// that client-sent text cannot move the cursor or forge a line; a null string
// prints as empty. The catalogue text itself is copied as written.
void format_text(char* out, size_t cap, const char* format, const char* signature, va_list args);

// Copies `src` into `dst` (capacity `cap`, always terminated when cap > 0)
// with every control character (0x00-0x1F, 0x7F) replaced by '?'. Returns the
// number of characters written.
size_t copy_without_controls(char* dst, size_t cap, const char* src);
