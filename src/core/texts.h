#pragma once

#include <cstdarg>
#include <cstdint>

struct Log;
struct Server;

// Loaded language file and the yes/no answer letters.
struct Texts {
    int32_t loaded = 0;
    uint8_t* image = nullptr;
    uint32_t image_size = 0;      // bytes of the file
    uint32_t image_capacity = 0;  // bytes allocated: the file, at least one zero, rounded up to 4
    char yes_no[4] = {'Y', 'y', 'N', 'n'};  // yes upper, yes lower, no upper, no lower
    char buffer[2048] = {};                  // result of the last get_text
};

// Text ids this server adds to the shared numbering.
constexpr int kTextMapRefused = 94;        // string: the map file path
constexpr int kTextMapTransferFailed = 95; // int: the player id
constexpr int kTextConfigUnreadableAtLine = 96;  // string: the file; int: the line
constexpr int kTextConfigUnreadable = 97;        // string: the file
constexpr int kTextCompressFailed = 98;          // none
constexpr int kTextMapStoreFull = 99;            // none

// Loads "languages/<prefix>-<code>.bin"; on any failure every text is empty.
void load_language(Texts& t, const char* prefix, uint8_t number);
void free_language(Texts& t);

// Formats text `id` with its arguments (ints and C strings, as the catalogue
// table says for that id). Valid until the next call; "" when unavailable or
// when the file's text for that id does not fit its arguments. Control
// characters in string arguments come out as '?'.
const char* get_text(Texts& t, int id, ...);
const char* get_text_v(Texts& t, int id, va_list args);

// Prints "\n%s\n" on the console and, when logging is on, logs the text.
void console_print(Log& log, const char* text);

// The same through the server's console output (which an API command's
// reply may be taking).
void console_print(Server& s, const char* text);

// get_text + console_print, the usual way a numbered text reaches the operator.
void show_text(Server& s, int id, ...);
