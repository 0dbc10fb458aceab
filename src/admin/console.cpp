#include <cstdio>
#include <cstring>

#include "core/server.h"
#include "core/texts.h"
#include "platform/console.h"

namespace {
constexpr size_t kMaxLine = 63;
}

int console_handle_key(Server& s) {
    int key = console_read_key(s.console);
    if (key <= 0) return 0;
    char* line = s.admin.command_line;
    size_t len = std::strlen(line);
    if (key == kKeyBackspace) {
        if (len > 0) {
            line[len - 1] = 0;
            std::printf("\n%s", line);
            std::fflush(stdout);
        }
        return 0;
    }
    if (key == kKeyEnter) {
        if (len == 0) return 0;
        if (console_execute_line(s, line) < 0) return -1;  // the line is kept
        line[0] = 0;
        return 0;
    }
    if (len < kMaxLine) {
        line[len] = static_cast<char>(key);
        line[len + 1] = 0;
    }
    return 0;
}

int console_execute_line(Server& s, const char* line) {
    if (std::strcmp(line, "quit") == 0 || std::strcmp(line, "exit") == 0) return -1;
    if (std::strcmp(line, "stats") == 0) return console_stats(s), 0;
    // Console replies are framed like other texts but not logged.
    std::printf("\n%s\n", get_text(s.texts, 35));
    std::fflush(stdout);
    return 0;
}
