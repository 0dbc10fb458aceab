#include "core/texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/server.h"
#include "core/text_format.h"

namespace {

constexpr int kTextYesNo = 93;
const char* const kLanguageCodes[] = {"EN", "DE", "FR", "BR_PT", "ES", "IT"};

// The loader's own messages: console only, printed as they stand.
void loader_message(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Answer letters must be something a person can type as the first
// character of a word.
bool usable_letter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F;
}

}  // namespace

void free_language(Texts& t) {
    std::free(t.image);
    t.image = nullptr;
    t.image_size = 0;
    t.image_capacity = 0;
    t.loaded = 0;
    t.buffer[0] = '\0';
}

void load_language(Texts& t, const char* prefix, uint8_t number) {
    std::memcpy(t.yes_no, "YyNn", 4);
    free_language(t);
    if (number >= sizeof kLanguageCodes / sizeof kLanguageCodes[0]) return;

    char path[260];
    const int n = std::snprintf(path, sizeof path, "languages/%s-%s.bin", prefix, kLanguageCodes[number]);
    std::FILE* f = (n > 0 && static_cast<size_t>(n) < sizeof path) ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        loader_message("File not found.\n");
        return;
    }

    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        loader_message("Error reading file!\n");
        return;
    }
    // Room for at least one zero byte after the file, so that a last text
    // without its terminator still ends inside the image.
    const unsigned long capacity = (static_cast<unsigned long>(length) + 1 + 3) & ~3ul;
    uint8_t* image = capacity <= UINT32_MAX ? static_cast<uint8_t*>(std::calloc(capacity, 1)) : nullptr;
    if (image == nullptr) {
        loader_message("Memory allocation error!\n");
        std::fclose(f);
        return;
    }
    const size_t got = std::fread(image, 1, static_cast<size_t>(length), f);
    std::fclose(f);
    if (got != static_cast<size_t>(length)) {
        std::free(image);
        loader_message("Error reading file!\n");
        return;
    }
    if (length < 4 || std::memcmp(image, "STR0", 4) != 0) {
        std::free(image);
        return;
    }
    if (static_cast<int32_t>(read_u32(image + 4)) < 0) {
        std::free(image);
        loader_message("Error in string count!\n");
        return;
    }

    t.image = image;
    t.image_size = static_cast<uint32_t>(length);
    t.image_capacity = static_cast<uint32_t>(capacity);
    t.loaded = 1;

    const char* letters = get_text(t, kTextYesNo);
    if (std::strlen(letters) >= 4 && usable_letter(letters[0]) && usable_letter(letters[1]) &&
        usable_letter(letters[2]) && usable_letter(letters[3]))
        std::memcpy(t.yes_no, letters, 4);
    t.buffer[0] = '\0';
}

namespace {

// Formats text `id` into `out`; false when there is no usable text.
bool format_entry(const Texts& t, int id, va_list args, char* out, size_t cap) {
    if (!t.loaded || t.image == nullptr || id < 0) return false;

    const int32_t count = static_cast<int32_t>(read_u32(t.image + 4));
    if (id >= count) return false;
    // The table may claim more entries than the file holds.
    const size_t entry_at = 8 + 4 * static_cast<size_t>(id);
    if (entry_at + 4 > t.image_size) return false;

    const uint32_t entry = read_u32(t.image + entry_at);
    const uint32_t offset = entry & 0xFFFFFFu;
    const int arg_count = text_kind_arg_count(entry >> 24);
    if (offset >= t.image_size || arg_count < 0) return false;

    // A text that does not fit the arguments its callers pass stays empty:
    // a damaged file must not make the formatter read what is not there.
    const char* signature = text_signature(id);
    if (signature == nullptr) signature = "";  // unused id: no conversions at all
    if (signature[0] != '\0' && static_cast<size_t>(arg_count) != std::strlen(signature)) return false;
    const char* text = reinterpret_cast<const char*>(t.image + offset);
    if (check_text_format(text, signature, false, nullptr) < 0) return false;
    format_text(out, cap, text, signature, args);
    return true;
}

}  // namespace

const char* get_text_v(Texts& t, int id, va_list args) {
    // Formatted aside first: an argument may be the previous result.
    char formatted[sizeof t.buffer];
    if (format_entry(t, id, args, formatted, sizeof formatted))
        std::memcpy(t.buffer, formatted, sizeof t.buffer);
    else
        t.buffer[0] = '\0';
    return t.buffer;
}

const char* get_text(Texts& t, int id, ...) {
    va_list args;
    va_start(args, id);
    const char* text = get_text_v(t, id, args);
    va_end(args);
    return text;
}

void console_print(Log& log, const char* text) {
    std::printf("\n%s\n", text);
    std::fflush(stdout);
    log_info(log, "%s", text);
}

void console_print(Server& s, const char* text) { console_output_line(s.out, &s.log, text); }

void show_text(Server& s, int id, ...) {
    va_list args;
    va_start(args, id);
    console_print(s, get_text_v(s.texts, id, args));
    va_end(args);
}
