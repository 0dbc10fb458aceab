#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "admin/attempts.h"
#include "admin/credentials.h"
#include "admin/rotation.h"
#include "admin/timed_bans.h"

struct Server;
struct ChatMessageMsg;

// Operator console and vote-kick state.
struct Admin {
    char command_line[80] = {};
    int32_t vote_target = -1;     // player id, -1 = none
    int64_t vote_deadline = 0;    // calendar seconds
    int32_t voter_count = 0;
    int32_t voters[32] = {};      // ids of the yes votes, in voting order; kVoterGone: left since
    char vote_map[64] = {};       // a map vote's map name; empty: the vote is a vote kick

    // Operators' credentials and the wrong secrets by address.
    const char* credentials_file = "admins.txt";
    CredentialStore credentials;
    uint32_t credentials_version = 0;  // counts changes, so the HTTP API's copy follows
    FailedAttempts chat_failures;  // five a minute kick
    FailedAttempts api_failures;   // ten a minute: 429 for a minute

    const char* timed_bans_file = "timedbans.txt";
    TimedBans timed_bans;

    Rotation rotation;
};

// A yes vote whose voter has left: it still counts.
constexpr int32_t kVoterGone = -1;

// Reads one waiting key and acts on it; -1 when the operator asked to stop.
int console_handle_key(Server& s);
// Runs one typed command line; -1 when it stops the server.
int console_execute_line(Server& s, const char* line);
// What the console's map command does: checks that the file opens, tells
// every client and loads it 10 seconds later, switching to game mode `mode`
// (0 ctf, 1 tc; -1 keeps the current one). -1 when the file does not open.
int schedule_map_change(Server& s, const char* map_path, int mode);
// Ends a running vote kick whose deadline has passed (now: calendar seconds).
void vote_check_timeout(Server& s, int64_t now);
// A player leaves: a yes vote of theirs still counts, and whoever takes the
// slot next may vote.
void vote_forget_player(Server& s, int player);
// A chat line whose text starts with '/' (the text ends with a zero byte):
// help, ping, the vote kick and the admins' commands.
void chat_command(Server& s, int player, const ChatMessageMsg& msg);
// A chat command name the server answers itself (scripts may not take it).
bool chat_command_is_builtin(const Server& s, std::string_view name);

// A line from the server itself, to one player or to everyone.
void chat_say_to_player(Server& s, int player, const char* text);
void chat_say_to_all(Server& s, const char* text);

// Yes votes that kick: 40 % of the occupied slots, at least 2.
int votes_needed(int player_count);
// Copies `text` into a chat text buffer of `capacity` bytes, cut on a UTF-8
// character boundary when it is longer. Returns the bytes copied.
size_t copy_chat_text(char* out, size_t capacity, const char* text);
