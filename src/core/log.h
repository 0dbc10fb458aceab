#pragma once

#include <cstdio>

// The log file. No time stamps; one tagged line per console text.
struct Log {
    char path[260] = {};
    int state = 0;  // 0 never opened, 1 open, 2 closed
    std::FILE* file = nullptr;
};

// Opens the file for appending unless it is already open; returns false when
// nothing will be written.
bool log_open(Log& log, const char* path);
void log_close(Log& log);
void log_write(Log& log, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void log_debug(Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_info(Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_warn(Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_error(Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_fatal(Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
