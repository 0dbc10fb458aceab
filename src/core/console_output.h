#pragma once

#include <cstddef>
#include <cstdint>

struct Log;

// Where console texts go. The terminal takes them unless an API command is
// running; then its reply buffer takes exactly the same bytes instead. The
// log takes only the texts meant for it (never a command's own replies).
struct ConsoleOutput {
    char* reply = nullptr;  // set while an API command runs
    size_t capacity = 0;
    size_t length = 0;
};

// The bytes as they stand, to the terminal or the running command's reply
// (cut, never overrun, when the reply is full).
void console_output_write(ConsoleOutput& out, const char* bytes);
void console_output_printf(ConsoleOutput& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "\n<text>\n", the frame of every console text; logged when log is given,
// and then also shown on the terminal while a reply takes the output.
void console_output_line(ConsoleOutput& out, Log* log, const char* text);

// Sends what follows to `buffer` (zero-terminated as it fills) until
// console_output_end_capture.
void console_output_begin_capture(ConsoleOutput& out, char* buffer, size_t capacity);
void console_output_end_capture(ConsoleOutput& out);
