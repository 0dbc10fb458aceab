/*
 * Writes tagged lines to a log file opened for appending. Each level function passes its arguments
 * to log_write_v, which joins tag and format, formats the result once, cuts it to size and ends it
 * with a line break. Messages are dropped unless the log is open with a file.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxComposed = 1023;  // tag, space and format
constexpr size_t kMaxLine = 1024;      // formatted line
constexpr size_t kCutLine = 1022;      // kept of a long line, before the line break

enum { kNeverOpened = 0, kOpen = 1, kClosed = 2 };

bool is_length_modifier(char c) {
    return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

// A format cut to fit may end inside a conversion; drop that conversion
// rather than hand the formatter half of one.
void drop_incomplete_conversion(char* format) {
    // "%d of %5." loses its tail and becomes "%d of ", since the flags, width and length letters
    // run to the end without a conversion letter. "%%" is skipped as a pair.
    for (char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        char* q = p + 1;
        while (*q != '\0' && (std::strchr("-+ #0'.123456789*", *q) != nullptr || is_length_modifier(*q))) ++q;
        if (*q == '\0') {
            *p = '\0';
            return;
        }
        p = q;
    }
}

void log_write_v(Log& log, const char* tag, const char* format, va_list args) {
    if (log.state != kOpen || log.file == nullptr || tag == nullptr || format == nullptr) return;
    const size_t tag_length = std::strlen(tag);
    // A tag and format too long together drop the whole message rather than cutting it.
    if (tag_length + std::strlen(format) > kMaxLine || tag_length >= kMaxLine) return;

    char composed[kMaxComposed + 1];
    const int wanted = std::snprintf(composed, sizeof composed, "%s %s", tag, format);
    if (wanted < 0) return;
    // Only a combined length of 1023 or 1024 gets here, as the added space then pushes the last
    // one or two characters out.
    if (static_cast<size_t>(wanted) > kMaxComposed) drop_incomplete_conversion(composed + tag_length + 1);

    char line[kMaxLine + 2];
    if (std::vsnprintf(line, kMaxLine + 1, composed, args) < 0) return;
    size_t length = std::strlen(line);
    // At most 1022 characters and the line break are written, with no terminator.
    if (length >= kCutLine) length = kCutLine;
    line[length++] = '\n';
    std::fwrite(line, 1, length, log.file);
}

}  // namespace

bool log_open(Log& log, const char* path) {
    std::snprintf(log.path, sizeof log.path, "%s", path != nullptr ? path : "");
    if (log.state != kOpen) {
        log.file = std::fopen(log.path, "a");
        // Set even when fopen fails: writes are then ignored, and another attempt to open needs
        // log_close first.
        log.state = kOpen;
    }
    return log.file != nullptr;
}

void log_close(Log& log) {
    if (log.state == kNeverOpened) return;
    if (log.state == kOpen && log.file != nullptr) {
        std::fflush(log.file);
        std::fclose(log.file);
    }
    log.file = nullptr;
    log.state = kClosed;
}

void log_write(Log& log, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_write_v(log, tag, format, args);
    va_end(args);
}

// A variadic function cannot pass its "..." on, so each level starts its own va_list.
#define VXG_LOG_LEVEL(name, tag)                     \
    void name(Log& log, const char* format, ...) {   \
        va_list args;                                \
        va_start(args, format);                      \
        log_write_v(log, tag, format, args);         \
        va_end(args);                                \
    }

VXG_LOG_LEVEL(log_debug, "[DEBUG]")
VXG_LOG_LEVEL(log_info, "[INFO]")
VXG_LOG_LEVEL(log_warn, "[WARN]")
VXG_LOG_LEVEL(log_error, "[ERROR]")
VXG_LOG_LEVEL(log_fatal, "[FATAL]")
