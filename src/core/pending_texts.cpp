// Placeholders for texts and the log until they are written.
#include <cstdio>

#include "core/log.h"
#include "core/server.h"
#include "core/texts.h"

void load_language(Texts&, const char*, uint8_t) {}
void free_language(Texts&) {}
const char* get_text(Texts&, int, ...) { return ""; }
const char* get_text_v(Texts&, int, va_list) { return ""; }
void console_print(Log&, const char* text) { std::printf("\n%s\n", text); }
// The arguments can only be handed on as a va_list, so this calls get_text_v, not get_text.
void show_text(Server& s, int id, ...) {
    va_list args;
    va_start(args, id);
    console_print(s.log, get_text_v(s.texts, id, args));
    va_end(args);
}
// False is the answer log.h defines for a log that will not be written; the Log keeps its state
// and path as they were.
bool log_open(Log&, const char*) { return false; }
void log_close(Log&) {}
void log_write(Log&, const char*, const char*, ...) {}
void log_debug(Log&, const char*, ...) {}
void log_info(Log&, const char*, ...) {}
void log_warn(Log&, const char*, ...) {}
void log_error(Log&, const char*, ...) {}
void log_fatal(Log&, const char*, ...) {}
