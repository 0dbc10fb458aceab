#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/signals.h"

namespace {

// The terminal's own settings, kept process-wide so that exit and signal
// handlers can put them back.
struct SavedTerminal {
    int fd = -1;
    int active = 0;
    termios settings{};
};
SavedTerminal g_saved;
bool g_atexit_registered = false;

void restore_saved_terminal() {
    if (g_saved.active) {
        tcsetattr(g_saved.fd, TCSANOW, &g_saved.settings);
        g_saved.active = 0;
    }
}

int buffered(const Console& c) { return c.tail - c.head; }

// Reads more input into the buffer. wait: block until something arrives.
// Returns the number of bytes added, 0 when nothing is there (or at the end
// of input, which sets eof).
int fill(Console& c, bool wait) {
    if (c.eof) return 0;
    if (c.head == c.tail) c.head = c.tail = 0;
    if (c.head > 0 && c.tail == static_cast<int>(sizeof c.buf)) {
        int n = c.tail - c.head;
        for (int i = 0; i < n; ++i) c.buf[i] = c.buf[c.head + i];
        c.head = 0;
        c.tail = n;
    }
    if (c.tail == static_cast<int>(sizeof c.buf)) return 0;
    for (;;) {
        if (platform_stop_requested()) {
            c.eof = 1;
            return 0;
        }
        if (!wait) {
            pollfd p{c.fd, POLLIN, 0};
            int r = poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return 0;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 0;
        }
        ssize_t n = read(c.fd, c.buf + c.tail, sizeof c.buf - c.tail);
        if (n > 0) {
            c.tail += static_cast<int>(n);
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) return 0;
            pollfd p{c.fd, POLLIN, 0};
            poll(&p, 1, -1);  // a non-blocking descriptor: wait for input here
            continue;
        }
        c.eof = 1;  // end of input or an unrecoverable read error
        return 0;
    }
}

// Next raw byte, blocking; -1 at the end of input.
int peek_byte(Console& c) {
    while (buffered(c) == 0) {
        if (fill(c, true) == 0 && c.eof) return -1;
    }
    return c.buf[c.head];
}

int next_byte(Console& c) {
    int ch = peek_byte(c);
    if (ch >= 0) ++c.head;
    return ch;
}

bool is_space(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// Skips white space; -1 at the end of input.
int skip_space(Console& c) {
    for (;;) {
        int ch = peek_byte(c);
        if (ch < 0) return -1;
        if (!is_space(ch)) return ch;
        ++c.head;
    }
}

void echo(const char* s) {
    std::fputs(s, stdout);
    std::fflush(stdout);
}

void set_key_input(int fd, const termios& base) {
    termios raw = base;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
}

}  // namespace

void platform_restore_terminal() { restore_saved_terminal(); }

void console_open(Console& c) {
    c.is_tty = isatty(c.fd) ? 1 : 0;
    c.opened = 1;
    c.eof = 0;
    c.line_open = 0;
    c.head = c.tail = 0;
    if (c.is_tty) {
        // Started in the background of a shell: touching the terminal would
        // stop the process, so there is no console for this run.
        pid_t foreground = tcgetpgrp(c.fd);
        if (foreground != -1 && foreground != getpgrp()) c.eof = 1;
    }
}

void console_keys_begin(Console& c) {
    if (!c.is_tty || c.keys_mode || c.eof) return;
    termios t{};
    if (tcgetattr(c.fd, &t) != 0) return;
    if (!g_saved.active) {
        g_saved.fd = c.fd;
        g_saved.settings = t;
        g_saved.active = 1;
    }
    if (!g_atexit_registered) {
        std::atexit(restore_saved_terminal);
        g_atexit_registered = true;
    }
    set_key_input(c.fd, t);
    c.keys_mode = 1;
}

void console_keys_end(Console& c) {
    if (!c.keys_mode) return;
    restore_saved_terminal();
    c.keys_mode = 0;
}

bool console_key_waiting(Console& c) {
    if (buffered(c) > 0) return true;
    if (c.eof) return false;
    fill(c, false);
    if (buffered(c) > 0) return true;
    // A last line without its line break still ends with Enter.
    return c.eof && c.line_open && !c.is_tty;
}

int console_read_key(Console& c) {
    if (!c.is_tty) {
        for (;;) {
            int ch = next_byte(c);
            if (ch < 0) {
                if (c.line_open) {
                    c.line_open = 0;
                    return kKeyEnter;
                }
                return -1;
            }
            if (ch == '\r') {
                // Line ends written as CR LF: the LF gives the Enter.
                if (buffered(c) == 0) return 0;
                continue;
            }
            if (ch == '\n') {
                c.line_open = 0;
                return kKeyEnter;
            }
            c.line_open = 1;
            return ch;
        }
    }
    int ch = next_byte(c);
    if (ch < 0) return -1;
    if (ch == '\r' || ch == '\n') {
        echo("\r");
        return kKeyEnter;
    }
    if (ch == 127 || ch == 8) {
        echo("\b");
        return kKeyBackspace;
    }
    if (ch == 27) {
        // An escape sequence (arrows, function keys): drop what arrived with it.
        fill(c, false);
        if (buffered(c) > 0 && (c.buf[c.head] == '[' || c.buf[c.head] == 'O')) {
            ++c.head;
            while (buffered(c) > 0) {
                int b = c.buf[c.head++];
                if (b >= 0x40 && b <= 0x7e) break;
            }
        }
        return 0;
    }
    if (ch == 0) return 0;
    char s[2] = {static_cast<char>(ch), 0};
    echo(s);
    return ch;
}

int console_scan_set(Console& c, char* out, int max_chars, bool (*accept)(int ch)) {
    out[0] = 0;
    int ch = skip_space(c);
    if (ch < 0) return -1;
    int n = 0;
    while (n < max_chars) {
        ch = peek_byte(c);
        if (ch < 0 || !accept(ch)) break;
        out[n++] = static_cast<char>(ch);
        ++c.head;
    }
    out[n] = 0;
    return n > 0 ? 1 : 0;
}

int console_scan_word(Console& c, char* out, int max_chars) {
    out[0] = 0;
    if (skip_space(c) < 0) return -1;
    int n = 0;
    while (n < max_chars) {
        int ch = peek_byte(c);
        if (ch < 0 || is_space(ch)) break;
        out[n++] = static_cast<char>(ch);
        ++c.head;
    }
    out[n] = 0;
    return 1;
}

int console_scan_unsigned(Console& c, uint32_t& out) {
    out = 0;
    int ch = skip_space(c);
    if (ch < 0) return -1;
    if (ch < '0' || ch > '9') return 0;
    uint64_t v = 0;
    for (;;) {
        ch = peek_byte(c);
        if (ch < '0' || ch > '9') break;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
        if (v > 0xffffffffu) v = 0xffffffffu;  // too large either way
        ++c.head;
    }
    out = static_cast<uint32_t>(v);
    return 1;
}

void console_discard_line(Console& c) {
    for (;;) {
        int ch = next_byte(c);
        if (ch < 0 || ch == '\n') return;
    }
}

void console_wait_key(Console& c) {
    echo("Press any key to continue . . . ");
    if (!c.is_tty || c.eof) {
        echo("\n");
        return;
    }
    termios t{};
    bool switched = false;
    if (!c.keys_mode && tcgetattr(c.fd, &t) == 0) {
        set_key_input(c.fd, t);
        switched = true;
    }
    // A key typed before the prompt does not count.
    c.head = c.tail = 0;
    tcflush(c.fd, TCIFLUSH);
    next_byte(c);
    c.head = c.tail = 0;
    if (switched) tcsetattr(c.fd, TCSANOW, &t);
    echo("\n");
}
