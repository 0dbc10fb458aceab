#pragma once

#include <cstdint>

struct Player;

// Ban and admin lists: text files of IPv4 addresses, one per line; the first
// word of a line is the address, the rest is a comment. Read afresh at every
// check so the operator may edit them while the server runs.

// True when some line's first word is exactly the dotted-quad form of
// `address` (network byte order). A missing file lists nobody.
bool list_contains_address(const char* file, uint32_t address);

// Appends "\n<address>\t# <name>" for the player's peer. Control characters
// of the name are written as '?', so a name cannot add a line to the list.
void list_add_player(const char* file, const Player& player);

// Removes every line that lists `address` (as list_contains_address reads
// it), keeping every other byte of the file; the file is replaced whole.
// The number of lines removed, or -1 when the file cannot be read or written.
int list_remove_address(const char* file, uint32_t address);
