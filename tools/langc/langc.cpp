// vxg-langc: compiles a text catalogue into a binary language file.
//
//   vxg-langc <catalogue> <output.bin>
//
// Catalogue lines ('#' starts a comment line, blank lines are skipped):
//
//   <id> <args> "<text>"
//
// <args> is '-' for a text without arguments, or one letter per argument in
// order: i (int), u (u32), s (string). It must be what the server passes for
// that id. The text is quoted; escapes: \n \t \" \\ .
//
// The catalogue is refused (exit status 1, one message per fault naming the
// file, line and id) for unknown or duplicate ids, a missing id, arguments
// that differ from the server's, and printf conversions that do not take
// exactly the text's arguments in order.
//
// Output: "STR0", the entry count, one u32 entry per id (offset in bits 0-23,
// kind in bits 24-31; 0 for ids the server does not use), then the texts,
// each ending with a zero byte. All numbers little-endian.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_format.h"

namespace {

struct Text {
    bool present = false;
    int line = 0;
    std::string bytes;
};

struct Catalogue {
    const char* path = nullptr;
    std::vector<Text> texts = std::vector<Text>(kTextMaxId + 1);
    int errors = 0;
};

void error_at(Catalogue& c, int line, long id, const char* message) {
    if (id >= 0)
        std::fprintf(stderr, "%s:%d: id %ld: %s\n", c.path, line, id, message);
    else
        std::fprintf(stderr, "%s:%d: %s\n", c.path, line, message);
    ++c.errors;
}

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// Reads the quoted text at p; returns false with `why` set on a fault.
bool read_quoted(const char*& p, std::string& out, const char*& why) {
    if (*p != '"') {
        why = "the text must be in double quotes";
        return false;
    }
    ++p;
    for (;;) {
        const char ch = *p++;
        if (ch == '\0' || ch == '\n') {
            why = "the text has no closing quote";
            return false;
        }
        if (ch == '"') return true;
        if (ch != '\\') {
            out.push_back(ch);
            continue;
        }
        switch (*p++) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            default:
                why = "unknown escape (use \\n \\t \\\" or \\\\)";
                return false;
        }
    }
}

void parse_line(Catalogue& c, int number, const std::string& raw) {
    const char* p = raw.c_str();
    while (is_space(*p)) ++p;
    if (*p == '\0' || *p == '\n' || *p == '#') return;

    long id = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 6) break;
        id = id * 10 + (*p++ - '0');
    }
    if (digits == 0 || digits > 6 || !is_space(*p)) {
        error_at(c, number, -1, "a line must start with a text id (a number)");
        return;
    }
    while (is_space(*p)) ++p;
    std::string args;
    while (*p != '\0' && *p != '\n' && !is_space(*p)) args.push_back(*p++);
    if (args.empty()) {
        error_at(c, number, id, "the argument letters are missing (use - for none)");
        return;
    }
    if (args == "-") args.clear();
    while (is_space(*p)) ++p;

    std::string text;
    const char* why = nullptr;
    if (!read_quoted(p, text, why)) {
        error_at(c, number, id, why);
        return;
    }
    while (is_space(*p)) ++p;
    if (*p != '\0' && *p != '\n' && *p != '#') {
        error_at(c, number, id, "unexpected characters after the text");
        return;
    }
    if (text.find('\0') != std::string::npos) {
        error_at(c, number, id, "the text holds a zero byte");
        return;
    }

    const char* signature = text_signature(static_cast<int>(id));
    if (id > kTextMaxId || signature == nullptr) {
        error_at(c, number, id, "unknown text id: the server uses no such text");
        return;
    }
    Text& slot = c.texts[static_cast<size_t>(id)];
    if (slot.present) {
        char message[96];
        std::snprintf(message, sizeof message, "duplicate id (first given on line %d)", slot.line);
        error_at(c, number, id, message);
        return;
    }
    if (args != signature) {
        char message[96];
        std::snprintf(message, sizeof message, "arguments '%s' given, but the server passes '%s'",
                      args.empty() ? "-" : args.c_str(), signature[0] ? signature : "-");
        error_at(c, number, id, message);
        return;
    }
    TextFormatError format_error;
    if (check_text_format(text.c_str(), signature, true, &format_error) < 0) {
        char message[160];
        std::snprintf(message, sizeof message, "at text byte %zu: %s", format_error.offset, format_error.message);
        error_at(c, number, id, message);
        return;
    }
    slot.present = true;
    slot.line = number;
    slot.bytes = text;
}

bool read_catalogue(Catalogue& c) {
    std::FILE* f = std::fopen(c.path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot open the catalogue\n", c.path);
        return false;
    }
    std::string line;
    int number = 0;
    int ch;
    bool more = true;
    while (more) {
        line.clear();
        while ((ch = std::fgetc(f)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
        more = ch != EOF;
        ++number;
        if (line.size() != std::strlen(line.c_str())) {
            error_at(c, number, -1, "the line holds a zero byte");
            continue;
        }
        parse_line(c, number, line);
    }
    const bool read_ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!read_ok) {
        std::fprintf(stderr, "%s: read error\n", c.path);
        return false;
    }
    std::string missing;
    for (int id = 0; id <= kTextMaxId; ++id) {
        if (text_signature(id) != nullptr && !c.texts[static_cast<size_t>(id)].present)
            missing += (missing.empty() ? "" : ", ") + std::to_string(id);
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "%s: missing id(s) %s (every text the server uses needs one)\n", c.path,
                     missing.c_str());
        ++c.errors;
    }
    return c.errors == 0;
}

void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
    out[at + 3] = static_cast<uint8_t>(v >> 24);
}

bool write_language_file(const Catalogue& c, const char* path) {
    const uint32_t count = kTextMaxId + 1;
    std::vector<uint8_t> out(8 + 4 * static_cast<size_t>(count), 0);
    std::memcpy(out.data(), "STR0", 4);
    put_u32(out, 4, count);
    for (uint32_t id = 0; id < count; ++id) {
        const Text& t = c.texts[id];
        if (!t.present) continue;
        const size_t offset = out.size();
        if (offset > 0xFFFFFF) {
            std::fprintf(stderr, "%s: the texts do not fit in 16 MiB\n", c.path);
            return false;
        }
        const int kind = text_kind_for_signature(text_signature(static_cast<int>(id)));
        put_u32(out, 8 + 4 * static_cast<size_t>(id), static_cast<uint32_t>(offset) | static_cast<uint32_t>(kind) << 24);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
        out.push_back(0);
    }

    // Write beside the target and rename, so a failed run leaves no half file.
    const std::string temp = std::string(path) + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot create\n", temp.c_str());
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path) != 0) {
        std::fprintf(stderr, "%s: cannot write\n", path);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vxg-langc <catalogue> <output.bin>\n");
        return 2;
    }
    Catalogue c;
    c.path = argv[1];
    if (!read_catalogue(c)) {
        if (c.errors > 0) std::fprintf(stderr, "%s: refused, %d fault(s)\n", c.path, c.errors);
        return 1;
    }
    return write_language_file(c, argv[2]) ? 0 : 1;
}
