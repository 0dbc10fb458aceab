/*
 * Handles chat lines that start with a slash and runs the votes they start. chat_command tries the
 * yes vote first, then login, votemap, nextmap and help, then the scripts, and last the commands
 * that take a player number. A vote lives in s.admin: vote_yes counts towards votes_needed and
 * acts on the last vote, vote_check_timeout ends a vote that ran out, and vote_forget_player frees
 * the slot of a voter who left.
 */
#include <enet/enet.h>

#include <cstdio>
#include <cstring>

#include "admin/admin.h"
#include "admin/lists.h"
#include "admin/operators.h"
#include "admin/rotation.h"
#include "admin/scan.h"
#include "core/server.h"
#include "core/text_format.h"
#include "core/texts.h"
#include "game/outbox.h"
#include "net/join.h"
#include "protocol/messages.h"
#include "script/script_host.h"

namespace {

constexpr int kVoteSeconds = 30;
constexpr int kTextVoteCounted = 45;  // int: votes still needed
constexpr int kTextVoteStarted = 90;  // string: the target's name
constexpr int kTextVoteExpired = 91;
constexpr int kTextNextMap = 176;
constexpr int kTextNoRotation = 178;
constexpr int kTextMapVoteStarted = 179;
constexpr int kTextNoSuchMap = 180;
constexpr int kTextMapVoteExpired = 183;

// A player id marks a vote kick and a map name marks a map vote. Both starting commands check this
// first, so the two do not run together.
bool vote_running(const Admin& a) { return a.vote_target >= 0 || a.vote_map[0] != '\0'; }

// Continuation bytes have 10 as their top two bits. In C3 A9, the two bytes of one character, A9
// masks to 0x80 and C3 to 0xC0.
bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

ChatMessageMsg server_line(const char* text) {
    ChatMessageMsg m;
    m.player_id = kNoPlayer;
    m.kind = 3;
    copy_chat_text(m.text, sizeof m.text, text);
    return m;
}

void reply(Server& s, int player, const char* text) { say_to_player(s, player, server_line(text)); }

void announce(Server& s, const char* text) { say_to_all(s, server_line(text)); }

// Voters who left are stored as -1, which matches no slot, so a new player in that slot can vote.
bool has_voted(const Admin& a, int player) {
    for (int i = 0; i < a.voter_count && i < static_cast<int>(sizeof a.voters / sizeof a.voters[0]); ++i)
        if (a.voters[i] == player) return true;
    return false;
}

// Counts first, then either carries out the vote or notes the voter. With 12 players 4 votes are
// needed: the first three are stored at 0 to 2 and announced with 3, 2 and 1 still missing, and
// the fourth acts at once without being stored.
void vote_yes(Server& s, int player) {
    Admin& a = s.admin;
    if (has_voted(a, player)) return;
    a.voter_count += 1;
    const int needed = votes_needed(s.net.player_count);
    if (a.voter_count >= needed) {
        if (a.vote_map[0] != '\0') {
            // The name is copied out because clearing vote_map ends the vote, while the path and
            // the rotation still need it. The vote is over even when the map file then fails to
            // open.
            char name[sizeof a.vote_map];
            std::memcpy(name, a.vote_map, sizeof name);
            a.vote_map[0] = '\0';  // ends the vote
            char path[sizeof s.current_map_path];
            std::snprintf(path, sizeof path, "vxl/%s.vxl", name);
            if (schedule_map_change(s, path, -1) == 0) rotation_note_map(s, name);
            return;
        }
        remove_player(s, a.vote_target, 1);  // ends the vote
        return;
    }
    a.voters[a.voter_count - 1] = player;
    announce(s, get_text(s.texts, kTextVoteCounted, needed - a.voter_count));
}

void help(Server& s, int player) {
    reply(s, player, "General Commands: ping #, votekick #");
    if (s.game.players[player].is_admin != 0) reply(s, player, "Admin Commands: kick #, ban #, admin #");
    // The scripts' commands, each with its own help.
    for (const ScriptCommandInfo& c : s.scripts.commands) {
        char line[kChatChars + 1];
        std::snprintf(line, sizeof line, "/%s %s", c.name.c_str(), c.help.c_str());
        reply(s, player, line);
    }
}

constexpr const char* kBuiltinCommands[] = {"help",   "ping", "votekick", "kick",    "ban",
                                            "admin",  "login", "votemap", "nextmap", "mute",
                                            "unmute"};

void ping(Server& s, int player, const Player& target) {
    char name[sizeof target.name];
    copy_without_controls(name, sizeof name, target.name);
    const unsigned rtt = target.peer != nullptr ? target.peer->roundTripTime : 0;
    char text[kChatChars + 1];
    std::snprintf(text, sizeof text, "%s's ping: %ums", name, rtt);
    reply(s, player, text);
}

}  // namespace

// The yes letter is reserved whether or not a vote is running, so a script cannot claim a name
// that would stop reaching it during votes.
bool chat_command_is_builtin(const Server& s, std::string_view name) {
    for (const char* b : kBuiltinCommands)
        if (name == b) return true;
    // The yes letter of a vote kick.
    return name.size() == 1 && name[0] == s.texts.yes_no[1];
}

void chat_say_to_player(Server& s, int player, const char* text) { reply(s, player, text); }

void chat_say_to_all(Server& s, const char* text) { announce(s, text); }

int votes_needed(int player_count) {
    // The fraction is dropped after the minimum is applied: 3 players give 1.2, raised to 2, and
    // 12 give 4.8, cut to 4.
    float v = static_cast<float>(player_count) * 0.4f;
    if (v < 2.0f) v = 2.0f;
    return static_cast<int>(v);
}

size_t copy_chat_text(char* out, size_t capacity, const char* text) {
    if (capacity == 0) return 0;
    size_t n = std::strlen(text);
    if (n >= capacity) {
        // text[n] is the first byte left out, so while it is a continuation byte the cut lies
        // inside a character and moves back. For "abc" followed by C3 A9 and a capacity of 5, n
        // goes from 4 to 3 and "abc" is copied.
        n = capacity - 1;
        // Never leave half a character at the end.
        while (n > 0 && utf8_continuation(text[n])) --n;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

void chat_command(Server& s, int player, const ChatMessageMsg& msg) {
    if (player < 0 || player >= kMaxPlayers || s.game.players[player].in_use == 0) return;
    // The record's text ends with a zero byte; a copy keeps that true whatever the caller did.
    char text[sizeof msg.text + 1];
    std::memcpy(text, msg.text, sizeof msg.text);
    text[sizeof msg.text] = '\0';
    if (text[0] != '/') return;
    const char* command = text + 1;

    // Only the first letter is compared, so while a vote runs a longer word starting with the yes
    // letter counts as a yes too. The test has to stay ahead of the named commands for that.
    if (vote_running(s.admin) && command[0] == s.texts.yes_no[1]) {
        vote_yes(s, player);
        return;
    }
    // The secret goes nowhere but the comparison: not relayed, not logged.
    if (std::strncmp(command, "login", 5) == 0 && (command[5] == ' ' || command[5] == '\0')) {
        chat_login(s, player, command + 5);
        // Written through a volatile pointer because text is not read again, and the compiler
        // could otherwise drop the clearing.
        volatile char* wipe = text;
        for (size_t i = 0; i < sizeof text; ++i) wipe[i] = 0;
        return;
    }
    // The byte after the word must be a space or the end, so that a longer name such as votemaps
    // is left for the scripts.
    if (std::strncmp(command, "votemap", 7) == 0 && (command[7] == ' ' || command[7] == '\0')) {
        if (vote_running(s.admin)) return;  // one vote at a time, as for the vote kick
        const char* name = command + 7;
        while (*name == ' ') ++name;
        char word[64] = {};
        size_t n = 0;
        // Leaves the last byte of word at zero, so a name of 64 characters or more is cut to 63.
        while (name[n] != '\0' && name[n] != ' ' && n + 1 < sizeof word) {
            word[n] = name[n];
            ++n;
        }
        // Checked before the vote starts, because vote_yes later builds a file path from this
        // name.
        if (!map_available(word)) {
            reply(s, player, get_text(s.texts, kTextNoSuchMap, word));
            return;
        }
        s.admin.vote_deadline = clock_calendar(s.clock) + kVoteSeconds;
        // word and vote_map are both 64 bytes, so this copies the zero byte as well and clears
        // what an earlier, longer name left behind.
        std::memcpy(s.admin.vote_map, word, sizeof s.admin.vote_map);
        // Resetting the count is enough to drop the old voters, as has_voted reads no further than
        // that. The player who starts the vote is not counted as a yes.
        s.admin.voter_count = 0;
        announce(s, get_text(s.texts, kTextMapVoteStarted, word));
        return;
    }
    if (std::strcmp(command, "nextmap") == 0) {
        const char* next = rotation_next(s);
        reply(s, player, next != nullptr ? get_text(s.texts, kTextNextMap, next) : get_text(s.texts, kTextNoRotation));
        return;
    }
    if (std::strcmp(command, "help") == 0) {
        help(s, player);
        return;
    }
    // Scripts see ping, votekick and the admin commands before the code below does; a command they
    // handle ends here.
    if (script_on_command(s.scripts, player, command) == CommandResult::Handled) return;

    int64_t ints[1];
    bool fits[1];
    char words[1][64];
    if (!scan_pattern(command, "%s %i", ints, 1, words, 1, fits)) return;
    if (!fits[0] || ints[0] < 0 || ints[0] >= kMaxPlayers) return;  // 2^64 + k is no slot k
    const int n = static_cast<int>(ints[0]);
    Player& target = s.game.players[n];
    if (target.in_use == 0) return;
    const char* word = words[0];

    if (std::strcmp(word, "votekick") == 0) {
        if (vote_running(s.admin)) return;
        s.admin.vote_deadline = clock_calendar(s.clock) + kVoteSeconds;
        s.admin.vote_target = n;
        s.admin.voter_count = 0;
        announce(s, get_text(s.texts, kTextVoteStarted, target.name));
        return;
    }
    if (std::strcmp(word, "ping") == 0) {
        ping(s, player, target);
        return;
    }
    // Everything above is open to all players, everything below to admins only. A new admin
    // command belongs after this line.
    if (s.game.players[player].is_admin == 0) return;
    if (std::strcmp(word, "kick") == 0) {
        remove_player(s, n, 1);
    } else if (std::strcmp(word, "ban") == 0) {
        BanArgs b;
        parse_ban_args(command + 3, b);
        if (b.seconds == 0) {
            remove_player(s, n, 2);  // the rules' ban, for good
        } else {
            char by[sizeof target.name];
            copy_without_controls(by, sizeof by, s.game.players[player].name);
            ban_player_timed(s, n, b, by);
        }
    } else if (std::strcmp(word, "mute") == 0) {
        set_muted(s, n, true);
    } else if (std::strcmp(word, "unmute") == 0) {
        set_muted(s, n, false);
    } else if (std::strcmp(word, "admin") == 0) {
        list_add_player(s.net.admin_list, target);
        grant_admin(s, n);
    }
}

void vote_forget_player(Server& s, int player) {
    Admin& a = s.admin;
    // Held to the size of voters, since the count is used as a loop bound over that array.
    const int count = a.voter_count < 0 ? 0 : a.voter_count < 32 ? a.voter_count : 32;
    // The vote stays counted; only the slot is let go, so that whoever takes
    // it next has a vote of his own.
    for (int i = 0; i < count; ++i)
        if (a.voters[i] == player) a.voters[i] = kVoterGone;
}

// The deadline second itself still belongs to the vote: one started at 100 has its deadline at 130
// and expires on the first check at 131 or later. voter_count stays as it is, because the next
// vote sets it to zero when it starts.
void vote_check_timeout(Server& s, int64_t now) {
    if (s.admin.vote_map[0] != '\0' && now > s.admin.vote_deadline) {
        s.admin.vote_map[0] = '\0';
        announce(s, get_text(s.texts, kTextMapVoteExpired));
        return;
    }
    if (s.admin.vote_target < 0 || now <= s.admin.vote_deadline) return;
    NoticeMsg m;
    m.player_id = kNoPlayer;
    m.text_id = kTextVoteExpired;
    say_to_all(s, m);
    s.admin.vote_target = -1;
}
