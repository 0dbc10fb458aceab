/*
 * Routes console text to standard output or, between the begin and end of a capture, into a
 * caller's buffer; whether `reply` is set decides which.
 */
#include "core/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"

void console_output_write(ConsoleOutput& out, const char* bytes) {
    if (out.reply == nullptr) {
        std::fputs(bytes, stdout);
        std::fflush(stdout);
        return;
    }
    if (out.capacity == 0) return;
    // Cannot wrap below zero, because length never passes capacity - 1: with capacity 8 and length
    // 5, two more characters fit before the terminator.
    const size_t room = out.capacity - 1 - out.length;
    size_t n = std::strlen(bytes);
    if (n > room) n = room;
    std::memcpy(out.reply + out.length, bytes, n);
    out.length += n;
    out.reply[out.length] = '\0';
}

void console_output_printf(ConsoleOutput& out, const char* format, ...) {
    // Longer results are cut to 2303 characters here, before the reply's own limit applies.
    char text[2304];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    console_output_write(out, text);
}

void console_output_line(ConsoleOutput& out, Log* log, const char* text) {
    console_output_write(out, "\n");
    console_output_write(out, text);
    console_output_write(out, "\n");
    if (log == nullptr) return;
    // Passed through "%s" so that a percent sign in the text is not taken as a conversion.
    log_info(*log, "%s", text);
    // What the log takes, the operator at the terminal sees too, whoever
    // ran the command.
    if (out.reply != nullptr) {
        std::printf("\n%s\n", text);
        std::fflush(stdout);
    }
}

void console_output_begin_capture(ConsoleOutput& out, char* buffer, size_t capacity) {
    out.reply = buffer;
    out.capacity = capacity;
    out.length = 0;
    if (capacity > 0) buffer[0] = '\0';
}

void console_output_end_capture(ConsoleOutput& out) {
    out.reply = nullptr;
    out.capacity = 0;
    out.length = 0;
}
