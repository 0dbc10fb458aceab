#include "admin/lists.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstring>

#include "core/text_format.h"
#include "game/player.h"
#include "platform/ipv4.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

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
    ipv4_to_text(player.peer != nullptr ? player.peer->address.host : 0u, address);
    // A line break in a name must not add an address to the list.
    char name[sizeof player.name];
    copy_without_controls(name, sizeof name, player.name);
    std::fprintf(f, "\n%s\t# %s", address, name);
    std::fclose(f);
}
