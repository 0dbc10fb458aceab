/*
 * Searches, extends and edits text files of IPv4 addresses, opening the file on each call and
 * keeping nothing between calls. Addresses are compared as text, in the form ipv4_to_text gives.
 * list_contains_address and line_lists must split lines alike, or a removal could miss a line that
 * the check still finds; a change to the buffer size, the blanks or the comment rule belongs in
 * both.
 */
#include "admin/lists.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text_format.h"
#include "game/player.h"
#include "platform/files.h"
#include "platform/ipv4.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// True when a piece of at most 63 characters of this line (as the reader
// takes it) has the address as its first word.
bool line_lists(std::string_view line, std::string_view wanted) {
    size_t start = 0;
    do {
        // fgets with a 64-byte buffer returns 63 characters at a time, and the check tests the
        // first word of each piece. A line of 100 characters is therefore tested as pieces of 63
        // and 37.
        const std::string_view piece = line.substr(start, 63);
        size_t i = 0;
        while (i < piece.size() && is_blank(piece[i])) ++i;
        size_t length = 0;
        while (i + length < piece.size() && !is_blank(piece[i + length])) ++length;
        if (length > 0 && piece[i] != '#' && piece.substr(i, length) == wanted) return true;
        start += 63;
    } while (start < line.size());
    return false;
}

}  // namespace

bool list_contains_address(const char* file, uint32_t address) {
    std::FILE* f = std::fopen(file, "r");
    if (f == nullptr) return false;
    char wanted[16];
    ipv4_to_text(address, wanted);
    const size_t wanted_length = std::strlen(wanted);

    char line[64];  // pieces of at most 63 characters
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        const char* word = line;
        while (*word != '\0' && is_blank(*word)) ++word;
        if (*word == '\0' || *word == '#') continue;
        size_t length = 0;
        while (word[length] != '\0' && !is_blank(word[length])) ++length;
        found = length == wanted_length && std::memcmp(word, wanted, length) == 0;
    }
    std::fclose(f);
    return found;
}

void list_add_player(const char* file, const Player& player) {
    std::FILE* f = std::fopen(file, "a");
    if (f == nullptr) return;
    char address[16];
    // A player without a peer is written with address 0.
    ipv4_to_text(player.peer != nullptr ? player.peer->address.host : 0u, address);
    // A line break in a name must not add an address to the list.
    char name[sizeof player.name];
    copy_without_controls(name, sizeof name, player.name);
    // The break comes first so that the entry starts its own line even if the file does not end
    // with one.
    std::fprintf(f, "\n%s\t# %s", address, name);
    std::fclose(f);
}

int list_remove_address(const char* file, uint32_t address) {
    // Binary mode keeps carriage returns as they are, so kept lines are written back byte for
    // byte.
    std::FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return platform_file_missing(file) ? 0 : -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return -1;

    char wanted[16];
    ipv4_to_text(address, wanted);
    std::string kept;
    kept.reserve(text.size());
    int removed = 0;
    size_t start = 0;
    bool first = true;
    // With <= the empty piece after a final line break is handled too, which preserves that break:
    // "a\nb\n" without b becomes "a\n".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line_lists(line, wanted)) {
            ++removed;
        } else {
            // The break goes before every kept line but the first, so removing the first or last
            // line leaves no stray one.
            if (!first) kept.push_back('\n');
            kept.append(line);
            first = false;
        }
        if (last) break;
        start = end + 1;
    }
    // Without a match the file is not rewritten at all.
    if (removed == 0) return 0;
    return platform_write_file_atomic(file, kept.data(), kept.size(), platform_file_mode(file, 0644)) == 0 ? removed
                                                                                                        : -1;
}
