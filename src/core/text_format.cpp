/*
 * Checks and expands printf-style texts whose arguments are described by a signature, one letter
 * per argument: i for int, u for unsigned, s for string. Both check_text_format and format_text
 * walk a format with parse_conversion and match each conversion to the next signature letter
 * through accepts, so they follow the same rules. The checker reports the first mismatch with its
 * offset, while the formatter silently stops there. The signature must describe what the caller
 * really passes, because it decides how the va_list is read.
 */
#include "core/text_format.h"

#include <cstdio>
#include <cstring>

namespace {

// One entry per text id 0..kTextMaxId; nullptr = the id is not used.
constexpr const char* kNone = "";
// The letters are in argument order: id 42 takes a string, then an int. A changed signature needs
// the same change in the calls that pass the arguments, such as the unsigned value given with id
// 73.
const char* const kSignatures[kTextMaxId + 1] = {
    /*  0 */ kNone, nullptr, nullptr, nullptr, nullptr,
    /*  5 */ nullptr, nullptr, nullptr, nullptr, kNone,
    /* 10 */ nullptr, kNone, nullptr, kNone, kNone,
    /* 15 */ nullptr, nullptr, nullptr, kNone, kNone,
    /* 20 */ kNone, kNone, nullptr, "iii", kNone,
    /* 25 */ nullptr, nullptr, kNone, nullptr, nullptr,
    /* 30 */ nullptr, nullptr, kNone, nullptr, nullptr,
    /* 35 */ kNone, nullptr, kNone, "s", nullptr,
    /* 40 */ "s", nullptr, "si", nullptr, kNone,
    /* 45 */ "i", kNone, kNone, kNone, nullptr,
    /* 50 */ nullptr, "s", "is", "s", "i",
    /* 55 */ "i", "i", nullptr, nullptr, nullptr,
    /* 60 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 65 */ nullptr, nullptr, nullptr, kNone, kNone,
    /* 70 */ nullptr, nullptr, nullptr, "u", nullptr,
    /* 75 */ kNone, kNone, nullptr, nullptr, nullptr,
    /* 80 */ nullptr, nullptr, nullptr, kNone, nullptr,
    /* 85 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 90 */ "s", kNone, kNone, kNone, "s",
    /* 95 */ "i", "si", "s", kNone, kNone,
    /* 100 */ kNone, kNone, kNone, kNone, kNone,
    /* 105 */ kNone, kNone, kNone, kNone, "s",
    /* 110 */ "si", "ii", kNone, kNone, kNone,
    /* 115 */ kNone, kNone, kNone, kNone, "ss",
    /* 120 */ "ss", "ss", "iii", "ii", "ss",
    /* 125 */ "ss", "ii", kNone, "ii", nullptr,
    /* 130 */ "si", "si", nullptr, nullptr, nullptr,
    /* 135 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 140 */ kNone, kNone, kNone, kNone, kNone,
    /* 145 */ kNone, kNone, nullptr, nullptr, nullptr,
    /* 150 */ "ss", "s", "s", "s", kNone,
    /* 155 */ "s", kNone, kNone, "ss", "ss",
    /* 160 */ "s", kNone, nullptr, "ss", "ss",
    /* 165 */ "ss", kNone, "s", "s", kNone,
    /* 170 */ kNone, "s", "s", kNone, kNone,
    /* 175 */ "s", "s", "s", kNone, "s",
    /* 180 */ "s", "s", "s", kNone, "s",
    /* 185 */ "s", nullptr, nullptr, nullptr, nullptr,
};

// Together the two limits bound a conversion to 14 bytes: the percent sign, 5 flags, 3 digits, a
// point, 3 digits and the letter. That fits the conv buffer in format_text; raise them only
// together with it.
constexpr int kMaxFlags = 5;
constexpr int kMaxDigits = 3;

struct Conversion {
    size_t length = 0;  // bytes from '%' through the conversion letter; 0 = refused
    char letter = 0;    // '%' for a literal percent sign
    // Points to a string literal when the conversion is refused and stays null when it is
    // accepted.
    const char* why = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool is_length_modifier(char c) {
    return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

// Parses the conversion that starts at p[0] == '%'.
Conversion parse_conversion(const char* p) {
    Conversion c;
    if (p[1] == '%') {
        c.length = 2;
        c.letter = '%';
        return c;
    }
    size_t i = 1;
    bool flag_hash = false, flag_sign = false, flag_zero = false;
    int flags = 0;
    while (p[i] != '\0' && is_flag(p[i])) {
        flag_hash |= p[i] == '#';
        flag_sign |= p[i] == '+' || p[i] == ' ';
        flag_zero |= p[i] == '0';
        if (++flags > kMaxFlags) {
            c.why = "too many flags";
            return c;
        }
        ++i;
    }
    // Leading zeros were already taken as flags, so in %05d the 0 is a flag and only the 5 counts
    // as width.
    int digits = 0;
    while (is_digit(p[i])) {
        if (++digits > kMaxDigits) {
            c.why = "width longer than three digits";
            return c;
        }
        ++i;
    }
    if (p[i] == '*') {
        c.why = "'*' width or precision is not allowed";
        return c;
    }
    if (p[i] == '.') {
        ++i;
        if (p[i] == '*') {
            c.why = "'*' width or precision is not allowed";
            return c;
        }
        digits = 0;
        while (is_digit(p[i])) {
            if (++digits > kMaxDigits) {
                c.why = "precision longer than three digits";
                return c;
            }
            ++i;
        }
    }
    const char letter = p[i];
    // The end of the text must be caught before the strchr calls below, since strchr also finds
    // the terminating zero and would accept it as a letter.
    if (letter == '\0') {
        c.why = "incomplete conversion at the end of the text";
        return c;
    }
    if (letter == '$') {
        c.why = "numbered arguments ('$') are not allowed";
        return c;
    }
    // Arguments are fetched as int, unsigned or const char*, so a modifier as in %ld would make
    // snprintf read a type that was not passed.
    if (is_length_modifier(letter)) {
        c.why = "length modifiers are not allowed";
        return c;
    }
    // %n writes through a pointer argument instead of printing.
    if (letter == 'n') {
        c.why = "%n is not allowed";
        return c;
    }
    if (letter == '%') {
        c.why = "'%%' takes no flags, width or precision";
        return c;
    }
    if (std::strchr("diuxXos", letter) == nullptr) {
        c.why = "conversion not allowed (use d i u x X o or s)";
        return c;
    }
    if (letter == 's' && (flag_hash || flag_sign || flag_zero)) {
        c.why = "%s takes only the '-' flag";
        return c;
    }
    if (flag_hash && std::strchr("xXo", letter) == nullptr) {
        c.why = "the '#' flag needs x, X or o";
        return c;
    }
    if (flag_sign && letter != 'd' && letter != 'i') {
        c.why = "the '+' and ' ' flags need d or i";
        return c;
    }
    // Here i is the index of the letter, so %-5d has i = 3 and length 4.
    c.length = i + 1;
    c.letter = letter;
    return c;
}

// An int may also be shown through the unsigned conversions, but u refuses d and i, which would
// print values above INT_MAX as negative.
bool accepts(char arg, char letter) {
    switch (arg) {
        case 'i': return std::strchr("diuxXo", letter) != nullptr;
        case 'u': return std::strchr("uxXo", letter) != nullptr;
        case 's': return letter == 's';
        default: return false;
    }
}

const char* arg_name(char arg) {
    switch (arg) {
        case 'i': return "an int";
        case 'u': return "a u32";
        case 's': return "a string";
        default: return "an unknown type";
    }
}

// The message goes through "%s" because some reasons contain percent signs themselves. Callers
// that need no details may pass a null error.
void set_error(TextFormatError* error, size_t offset, const char* message) {
    if (error == nullptr) return;
    error->offset = offset;
    std::snprintf(error->message, sizeof error->message, "%s", message);
}

}  // namespace

// An id out of range and an unused id both give nullptr, so callers need one test for either.
const char* text_signature(int id) {
    if (id < 0 || id > kTextMaxId) return nullptr;
    return kSignatures[id];
}

// The counts must agree with the pairs in text_kind_for_signature: kind 5 stands for "si" there
// and so has 2 arguments here. An unknown kind gives -1.
int text_kind_arg_count(uint32_t kind) {
    switch (kind) {
        case 1: return 0;
        case 2: case 4: case 9: return 1;
        case 3: case 5: case 7: case 8: return 2;
        case 6: return 3;
        default: return -1;
    }
}

// Order matters, as "is" is kind 3 and "si" is kind 5. A combination that is not listed, such as
// "su", gives -1.
int text_kind_for_signature(const char* signature) {
    if (signature == nullptr) return -1;
    struct Pair { const char* signature; int kind; };
    static const Pair kKinds[] = {
        {"", 1}, {"i", 2}, {"s", 4}, {"u", 9}, {"is", 3}, {"si", 5}, {"ii", 7}, {"ss", 8}, {"iii", 6}
    };
    for (const Pair& p : kKinds)
        if (std::strcmp(p.signature, signature) == 0) return p.kind;
    return -1;
}

// Returns the number of arguments used, or -1 with the error filled in. For signature "si", the
// format "%s" returns 1 when exact is false; when it is true, the result is -1 with the message
// that argument 2 (an int) is not used. Format and signature must not be null.
int check_text_format(const char* format, const char* signature, bool exact, TextFormatError* error) {
    const size_t args = std::strlen(signature);
    size_t used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        const Conversion c = parse_conversion(p);
        const size_t at = static_cast<size_t>(p - format);
        if (c.length == 0) {
            set_error(error, at, c.why);
            return -1;
        }
        if (c.letter != '%') {
            if (used >= args) {
                char message[96];
                std::snprintf(message, sizeof message, "conversion %zu has no argument (the text takes %zu)",
                              used + 1, args);
                set_error(error, at, message);
                return -1;
            }
            if (!accepts(signature[used], c.letter)) {
                char message[96];
                std::snprintf(message, sizeof message, "argument %zu is %s; %%%c does not fit it", used + 1,
                              arg_name(signature[used]), c.letter);
                set_error(error, at, message);
                return -1;
            }
            ++used;
        }
        // The loop's own ++p supplies the last step. In "%%d" this skips both percent signs, and
        // the d is then plain text.
        p += c.length - 1;
    }
    if (exact && used < args) {
        char message[96];
        std::snprintf(message, sizeof message, "argument %zu (%s) is not used", used + 1, arg_name(signature[used]));
        set_error(error, std::strlen(format), message);
        return -1;
    }
    return static_cast<int>(used);
}

// Each control byte becomes one '?', so positions do not shift; with cap 4, "a", a newline and
// "bc" give "a?b" and the result 3. A null source counts as empty.
size_t copy_without_controls(char* dst, size_t cap, const char* src) {
    if (cap == 0) return 0;
    size_t n = 0;
    if (src != nullptr) {
        for (; src[n] != '\0' && n + 1 < cap; ++n) {
            // Without the unsigned cast, bytes from 0x80 up could be negative where char is
            // signed, and the test below would replace them too.
            const unsigned char ch = static_cast<unsigned char>(src[n]);
            dst[n] = (ch < 0x20 || ch == 0x7F) ? '?' : static_cast<char>(ch);
        }
    }
    dst[n] = '\0';
    return n;
}

// Whatever was written before a refused conversion is kept and terminated. With cap 0 nothing is
// written, not even the terminator.
void format_text(char* out, size_t cap, const char* format, const char* signature, va_list args) {
    if (cap == 0) return;
    const size_t arg_count = std::strlen(signature);
    size_t used = 0;
    size_t pos = 0;
    // A string argument is cut to 2047 bytes here, before its width and precision apply.
    char arg_text[2048];
    for (const char* p = format; *p != '\0' && pos + 1 < cap;) {
        if (*p != '%') {
            out[pos++] = *p++;
            continue;
        }
        const Conversion c = parse_conversion(p);
        if (c.length == 0) break;  // unchecked format: stop rather than guess
        if (c.letter == '%') {
            out[pos++] = '%';
            p += c.length;
            continue;
        }
        // This test comes before any va_arg, so no argument is read beyond the signature or for a
        // letter that does not fit.
        if (used >= arg_count || !accepts(signature[used], c.letter)) break;
        char conv[24];
        if (c.length >= sizeof conv) break;
        // snprintf needs this conversion as a string of its own, because the rest of the format
        // follows it directly.
        std::memcpy(conv, p, c.length);
        conv[c.length] = '\0';
        int n = 0;
        // The signature, not the conversion letter, picks the type to fetch: %x on an i argument
        // still reads an int.
        switch (signature[used]) {
            case 's':
                copy_without_controls(arg_text, sizeof arg_text, va_arg(args, const char*));
                n = std::snprintf(out + pos, cap - pos, conv, arg_text);
                break;
            case 'u':
                n = std::snprintf(out + pos, cap - pos, conv, va_arg(args, unsigned));
                break;
            default:
                n = std::snprintf(out + pos, cap - pos, conv, va_arg(args, int));
                break;
        }
        if (n < 0) break;
        // snprintf returns the full length even when it had to cut. With cap 10, pos 6 and n 8,
        // only 3 bytes fit, so pos becomes 9, the loop ends and the terminator lands in the last
        // byte.
        pos += static_cast<size_t>(n) < cap - 1 - pos ? static_cast<size_t>(n) : cap - 1 - pos;
        ++used;
        p += c.length;
    }
    out[pos] = '\0';
}
