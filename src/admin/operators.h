#pragma once

#include <cstdint>

struct Server;

// Operators' tools shared by the console and the admins' chat: credentials,
// timed and range bans, mute.

// Reads admins.txt and timedbans.txt from the program folder (start-up);
// says so when a file cannot be read.
void operators_load(Server& s);
// Once a second: drops the timed bans that have ended and rewrites the file.
void operators_tick(Server& s, int64_t now);
// A timed or range ban in force for an address as ENet holds it.
bool timed_ban_refuses(Server& s, uint32_t enet_address);

// Chat "/login <secret>": admin rights as the admin list grants them, or a
// wrong answer; five wrong ones in a minute from one address kick it.
void chat_login(Server& s, int player, const char* secret);

// "ban" arguments after the word: "<target> [duration] [reason]". The second
// word is a duration only when it reads as one; otherwise it starts the reason.
struct BanArgs {
    char target[64] = {};
    char duration[16] = {};
    int64_t seconds = 0;  // 0: no duration given
    const char* reason = "";
};
void parse_ban_args(const char* text, BanArgs& out);

// Bans a player's address for b.seconds (timedbans.txt) and removes him.
void ban_player_timed(Server& s, int player, const BanArgs& b, const char* by);
// Bans an address or range (console); players inside it are removed. False
// (with a reply) when the target is no address or range or no duration is given.
bool ban_range_timed(Server& s, const BanArgs& b, const char* by);
// Lifts a ban of either list; the reply says which.
void unban(Server& s, const char* target);
// The bans in force with their time left, then banlist.txt's addresses.
void list_bans(Server& s);
void set_muted(Server& s, int player, bool muted);
// A muted player's chat line: false when it must not be relayed (he is told once).
bool chat_allowed(Server& s, int player);
