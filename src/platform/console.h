#pragma once

#include <cstdint>

// The operator's console on standard input (or any descriptor a test hands
// in). On a terminal, keys are read unbuffered while the main loop runs and
// the terminal is restored at exit and on signals. Without a terminal (pipe,
// file, /dev/null) lines are read and their keys delivered, Enter at each
// line end; at the end of input the console is no longer polled.
struct Console {
    int fd = 0;
    int32_t opened = 0;
    int32_t is_tty = 0;
    int32_t keys_mode = 0;    // terminal switched to unbuffered key input
    int32_t eof = 0;          // input ended (or a stop was requested)
    int32_t line_open = 0;    // keys of an unfinished line were delivered
    int32_t head = 0;
    int32_t tail = 0;
    unsigned char buf[512] = {};
};

// Key codes the console handler sees, whatever the terminal sends.
constexpr int kKeyEnter = 13;
constexpr int kKeyBackspace = 8;

void console_open(Console& c);
// Unbuffered key input for the main loop, and back to line input.
void console_keys_begin(Console& c);
void console_keys_end(Console& c);

// True when a key can be read without blocking.
bool console_key_waiting(Console& c);
// Reads one key and echoes it on a terminal (the character; a step back for
// backspace; the start of the line for Enter). 0 for keys to be ignored
// (escape sequences such as arrows), -1 when input has ended.
int console_read_key(Console& c);

// Formatted line input for the interactive set-up. Each read skips white
// space (line breaks included) first. Results: 1 read, 0 no acceptable
// character (it stays in the input), -1 input ended.
int console_scan_set(Console& c, char* out, int max_chars, bool (*accept)(int ch));
int console_scan_word(Console& c, char* out, int max_chars);
int console_scan_unsigned(Console& c, uint32_t& out);
// Drops what is left of the current input line.
void console_discard_line(Console& c);

// Shows a prompt and waits for one key press on a terminal. Without a
// terminal there is nobody to press a key: it returns at once.
void console_wait_key(Console& c);
