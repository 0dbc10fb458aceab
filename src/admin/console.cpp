/*
 * Turns typed lines into server actions. console_handle_key gathers keys in s.admin.command_line
 * and on Enter passes the line to console_execute_line, which the HTTP API calls directly as well.
 * That function walks kCommands in order, lets matches read the arguments into a ConsoleArgs, and
 * runs the first row that fits. Handlers write their replies to s.out, so the same code serves the
 * screen and a captured reply. A negative result, from quit or exit, travels back to the caller as
 * the request to stop.
 */
#include <enet/enet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/admin.h"
#include "admin/lists.h"
#include "admin/operators.h"
#include "admin/rotation.h"
#include "admin/scan.h"
#include "core/frame_stats.h"
#include "core/server.h"
#include "core/text_format.h"
#include "core/texts.h"
#include "net/fanout.h"
#include "net/join.h"
#include "platform/console.h"
#include "platform/ipv4.h"
#include "script/script_host.h"

namespace {

// Well below the 80 bytes of command_line, so adding a key and its zero byte stays inside the
// buffer.
constexpr size_t kMaxLine = 63;
constexpr int kMapChangeDelay = 10;  // seconds from the map command to the reload

// What a matched pattern read: its %i numbers and %s words.
struct ConsoleArgs {
    // Three numbers and one word are the most a pattern in kCommands asks for. matches passes the
    // same limits to scan_pattern, so a longer pattern needs both changed.
    int64_t ints[3] = {};
    bool fits[3] = {};  // false: the number did not fit and ints holds its low bits
    char words[1][64] = {};
    const char* line = "";  // the whole line, for commands that read its rest
};

// What follows the command's first word, white space skipped.
const char* rest_after(const char* line, const char* word) {
    const char* p = std::strstr(line, word);
    p = p != nullptr ? p + std::strlen(word) : line + std::strlen(line);
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Console replies are framed like other texts but not logged.
void reply(Server& s, const char* text) { console_output_line(s.out, nullptr, text); }

void reply_text(Server& s, int id) { reply(s, get_text(s.texts, id)); }

// Only valid for rows marked Arg::Player, where matches has already made sure that the number is a
// slot in use. The handlers index players with it unchecked.
int player_arg(const ConsoleArgs& a) { return static_cast<int>(a.ints[0]); }

void cmd_kick(Server& s, const ConsoleArgs& a) { remove_player(s, player_arg(a), 1); }

void cmd_ban(Server& s, const ConsoleArgs& a) {
    BanArgs b;
    parse_ban_args(rest_after(a.line, "ban"), b);
    // "ban 10.0.0.7 1d" names an address even when slot 10 is taken.
    if (std::strchr(b.target, '.') != nullptr) {
        // The number pattern reads 10 from that address. With slot 10 free the row does not match,
        // and the line reaches cmd_ban_range further down the table, which ends in the same call.
        ban_range_timed(s, b, "console");
        return;
    }
    if (b.seconds == 0) {
        remove_player(s, player_arg(a), 2);  // the rules' ban, for good
        return;
    }
    ban_player_timed(s, player_arg(a), b, "console");
}

void cmd_ban_range(Server& s, const ConsoleArgs& a) {
    BanArgs b;
    parse_ban_args(rest_after(a.line, "ban"), b);
    // A target without a dot gets here when the "ban %i" row refused it, as "ban 7" does while
    // slot 7 is empty, or when it is a word.
    if (std::strchr(b.target, '.') == nullptr) {
        reply_text(s, 35);  // no such player: as before
        return;
    }
    ban_range_timed(s, b, "console");
}

void cmd_unban(Server& s, const ConsoleArgs& a) { unban(s, a.words[0]); }

void cmd_bans(Server& s, const ConsoleArgs&) { list_bans(s); }

void cmd_mute(Server& s, const ConsoleArgs& a) { set_muted(s, player_arg(a), true); }

void cmd_unmute(Server& s, const ConsoleArgs& a) { set_muted(s, player_arg(a), false); }

void cmd_say(Server& s, const ConsoleArgs& a) {
    // The pattern's %s only makes sure there is something to say. The text comes from the raw
    // line, so it keeps its spaces and is not held to the 64 bytes of a word.
    const char* text = rest_after(a.line, "say");
    if (*text != '\0') chat_say_to_all(s, text);
}

void cmd_next(Server& s, const ConsoleArgs&) {
    // Only an empty rotation is answered here; another failure to advance gets no reply from this
    // handler.
    if (rotation_advance(s) < 0 && s.admin.rotation.count == 0) reply_text(s, 178);
}

void cmd_rotation(Server& s, const ConsoleArgs&) {
    const Rotation& r = s.admin.rotation;
    if (r.count == 0) {
        reply_text(s, 178);
        return;
    }
    // Sized for the largest number of names, each with its two-byte separator. The loop relies on
    // this, since it adds up the snprintf results without checking for a cut.
    char list[kMaxRotationMaps * (kMapNameSize + 2)] = {};
    size_t at = 0;
    for (int i = 0; i < r.count; ++i)
        at += static_cast<size_t>(std::snprintf(list + at, sizeof list - at, "%s%s", i > 0 ? ", " : "", r.names[i]));
    reply(s, get_text(s.texts, 177, list));
    reply(s, get_text(s.texts, 176, rotation_next(s)));
}

constexpr int kTextCredentialMade = 150;
constexpr int kTextCredentialRemoved = 151;
constexpr int kTextNoSuchCredential = 152;
constexpr int kTextCredentialExists = 153;
constexpr int kTextCredentialName = 154;
constexpr int kTextNotWritten = 155;
constexpr int kTextCredentials = 156;
constexpr int kTextNoCredentials = 157;

// Adds the credential in memory, then saves the store, and shows the secret only after the save
// has worked. If the save fails the new entry is taken out again, so memory does not accept a
// login the file lacks.
void cmd_login_add(Server& s, const ConsoleArgs& a) {
    Admin& ad = s.admin;
    char secret[kSecretTextSize] = {};
    switch (credential_add(ad.credentials, a.words[0], secret)) {
        case CredentialResult::Ok: break;
        case CredentialResult::Exists: reply(s, get_text(s.texts, kTextCredentialExists, a.words[0])); return;
        case CredentialResult::NoRandom: reply(s, get_text(s.texts, kTextNotWritten, ad.credentials_file)); return;
        default: reply_text(s, kTextCredentialName); return;
    }
    if (credentials_save(ad.credentials, ad.credentials_file) != 0) {
        credential_remove(ad.credentials, a.words[0]);
        reply(s, get_text(s.texts, kTextNotWritten, ad.credentials_file));
    } else {
        // Raised only once the file is written, so a failed change is not announced to the HTTP
        // API's copy.
        ad.credentials_version += 1;
        // A reply, never logged: the secret is on the operator's screen only.
        reply(s, get_text(s.texts, kTextCredentialMade, a.words[0], secret));
    }
    // Volatile keeps the compiler from dropping these writes to a buffer that is not read again.
    volatile char* wipe = secret;
    for (size_t i = 0; i < sizeof secret; ++i) wipe[i] = 0;
    get_text(s.texts, -1);  // nor does the text buffer keep it
}

void cmd_login_remove(Server& s, const ConsoleArgs& a) {
    Admin& ad = s.admin;
    // The whole store is kept because a removed entry cannot be made again from its name alone.
    // Adding needs no such copy, as it is undone by removing.
    const CredentialStore before = ad.credentials;
    if (credential_remove(ad.credentials, a.words[0]) != CredentialResult::Ok) {
        reply(s, get_text(s.texts, kTextNoSuchCredential, a.words[0]));
        return;
    }
    if (credentials_save(ad.credentials, ad.credentials_file) != 0) {
        ad.credentials = before;
        reply(s, get_text(s.texts, kTextNotWritten, ad.credentials_file));
        return;
    }
    ad.credentials_version += 1;
    show_text(s, kTextCredentialRemoved, a.words[0]);
}

void cmd_login_list(Server& s, const ConsoleArgs&) {
    const CredentialStore& c = s.admin.credentials;
    if (c.count == 0) {
        reply_text(s, kTextNoCredentials);
        return;
    }
    console_output_printf(s.out, "\n%s\n", get_text(s.texts, kTextCredentials));
    for (int i = 0; i < c.count; ++i) console_output_printf(s.out, "  %s\n", c.entries[i].name);
}

void cmd_admin(Server& s, const ConsoleArgs& a) {
    const int n = player_arg(a);
    list_add_player(s.net.admin_list, s.game.players[n]);
    grant_admin(s, n);
}

void cmd_map(Server& s, const ConsoleArgs& a) {
    const char* word = a.words[0];
    char path[sizeof s.current_map_path];
    // "reset" loads the current map again. Other words only get the extension, without the vxl/
    // folder that a map vote puts in front, so the operator types the folder as part of the name.
    if (std::strcmp(word, "reset") == 0) std::snprintf(path, sizeof path, "%s", s.current_map_path);
    else std::snprintf(path, sizeof path, "%s.vxl", word);
    schedule_map_change(s, path, -1);
}

void cmd_fog(Server& s, const ConsoleArgs& a) {
    // The casts keep the low eight bits: 256 becomes 0 and 300 becomes 44. The reply shows these
    // reduced values, not the typed ones.
    const uint8_t r = static_cast<uint8_t>(a.ints[0]);
    const uint8_t g = static_cast<uint8_t>(a.ints[1]);
    const uint8_t b = static_cast<uint8_t>(a.ints[2]);
    // The config holds blue first, while the message packs red into the highest of its three
    // bytes: 128, 232, 255 is stored as 255, 232, 128 and sent as 0x80E8FF.
    s.config.fog[0] = b;
    s.config.fog[1] = g;
    s.config.fog[2] = r;
    reply(s, get_text(s.texts, 23, static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)));

    FogColourMsg m;
    m.player_id = 0;
    m.colour = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    send_message_to_all(s, m);
}

// Declared ahead because kCommands points to it, while its body reads kCommands.
void cmd_help(Server& s, const ConsoleArgs&);

void cmd_stats(Server& s, const ConsoleArgs&) { console_stats(s); }

void cmd_scripts(Server& s, const ConsoleArgs&) {
    const size_t n = script_count(s.scripts);
    console_output_printf(s.out, "\n");
    if (n == 0) console_output_printf(s.out, "%s\n", get_text(s.texts, 118));
    for (size_t i = 0; i < n; ++i) {
        const ScriptStatus st = script_status(s.scripts, i);
        char name[72];
        // Script names and reasons go through a std::string to get a zero byte at the end, and
        // lose control characters before they reach the console.
        copy_without_controls(name, sizeof name, std::string(st.name).c_str());
        if (st.running) {
            char ms[32];
            std::snprintf(ms, sizeof ms, "%.2f", st.hook_seconds * 1000.0);
            console_output_printf(s.out, "%s, ", get_text(s.texts, 119, name, ms));
            console_output_printf(s.out, "%s\n", get_text(s.texts, 128, static_cast<int>(st.memory >> 10), st.errors));
        } else {
            char why[400];
            copy_without_controls(why, sizeof why, std::string(st.reason).c_str());
            console_output_printf(s.out, "%s\n", get_text(s.texts, 125, name, why));
        }
    }
}

void cmd_reload(Server& s, const ConsoleArgs& a) {
    // On failure nothing is counted or listed. Otherwise the reply gives how many scripts run out
    // of how many there are, and cmd_scripts then shows the reason for each that does not.
    if (!script_load_all(s.scripts)) {
        reply_text(s, 127);
        return;
    }
    int running = 0;
    const size_t n = script_count(s.scripts);
    for (size_t i = 0; i < n; ++i) running += script_status(s.scripts, i).running ? 1 : 0;
    reply(s, get_text(s.texts, 126, running, static_cast<int>(n)));
    if (n > 0) cmd_scripts(s, a);
}

void cmd_status(Server& s, const ConsoleArgs&) {
    console_output_printf(s.out, "\n%s\n", get_text(s.texts, 109, s.game.game_mode == 0 ? "ctf" : "tc"));
    for (int t = 0; t < 2; ++t) console_output_printf(s.out, "%s\n", get_text(s.texts, 110, s.config.team_name[t], s.game.team_score[t]));
    console_output_printf(s.out, "%s\n", get_text(s.texts, 111, s.net.player_count, static_cast<int>(s.net.max_players)));
    bool any = false;
    for (const Player& p : s.game.players) {
        if (p.in_use == 0) continue;
        if (!any) console_output_printf(s.out, "%s\n", get_text(s.texts, 112));
        any = true;
        char name[sizeof p.name];
        copy_without_controls(name, sizeof name, p.name);
        char team[sizeof s.config.team_name[0]] = "-";
        // Only teams 0 and 1 have an entry in team_name; for another value the dash stays and the
        // array is not read.
        if (p.team == 0 || p.team == 1) copy_without_controls(team, sizeof team, s.config.team_name[p.team]);
        char address[16] = "-";
        unsigned ping = 0;
        if (p.peer != nullptr) {
            ipv4_to_text(p.peer->address.host, address);
            ping = p.peer->roundTripTime;
        }
        console_output_printf(s.out, "%2d  %-15s  %-9s  %-15s  %5u  %6d  %s\n", p.id, name, team, address, ping, p.score,
                    p.is_admin != 0 ? get_text(s.texts, 113) : "");
    }
    if (!any) console_output_printf(s.out, "%s\n", get_text(s.texts, 114));
}

// How a pattern's first %i is checked before the command runs.
enum class Arg { None, Player };

struct ConsoleCommand {
    // Words and items as scanf reads them ("%i", "%s"); the rest of the line
    // is ignored. A pattern without items must be the whole line.
    const char* pattern;
    // With Arg::Player a number that names no slot in use makes the row fail to match, so later
    // rows still get their turn and the handler never sees a bad slot.
    Arg first;
    int help_text;  // shown by "help"; 0: not listed
    // Null for commands that do nothing but return their result, as quit and exit do.
    void (*run)(Server& s, const ConsoleArgs& a);
    int result;  // what console_execute_line returns when it ran
};

// Tried in this order; the first that matches (with a slot in use where it
// asks for a player) runs.
const ConsoleCommand kCommands[] = {
    {"kick %i", Arg::Player, 101, cmd_kick, 0},
    {"ban %i", Arg::Player, 102, cmd_ban, 0},
    {"bans", Arg::None, 0, cmd_bans, 0},
    {"ban %s", Arg::None, 142, cmd_ban_range, 0},
    {"unban %s", Arg::None, 143, cmd_unban, 0},
    {"mute %i", Arg::Player, 144, cmd_mute, 0},
    {"unmute %i", Arg::Player, 0, cmd_unmute, 0},
    {"say %s", Arg::None, 145, cmd_say, 0},
    {"login add %s", Arg::None, 140, cmd_login_add, 0},
    {"login remove %s", Arg::None, 141, cmd_login_remove, 0},
    {"login list", Arg::None, 0, cmd_login_list, 0},
    {"next", Arg::None, 146, cmd_next, 0},
    {"rotation", Arg::None, 0, cmd_rotation, 0},
    {"admin %i", Arg::Player, 103, cmd_admin, 0},
    {"map %s", Arg::None, 104, cmd_map, 0},
    {"fog %i %i %i", Arg::None, 105, cmd_fog, 0},
    {"quit", Arg::None, 106, nullptr, -1},
    {"exit", Arg::None, 0, nullptr, -1},
    {"help", Arg::None, 107, cmd_help, 0},
    {"status", Arg::None, 108, cmd_status, 0},
    {"stats", Arg::None, 115, cmd_stats, 0},
    {"scripts", Arg::None, 116, cmd_scripts, 0},
    {"reload", Arg::None, 117, cmd_reload, 0},
};

void cmd_help(Server& s, const ConsoleArgs&) {
    console_output_printf(s.out, "\n%s\n", get_text(s.texts, 100));
    for (const ConsoleCommand& c : kCommands)
        if (c.help_text != 0) console_output_printf(s.out, "  %s\n", get_text(s.texts, c.help_text));
}

bool has_items(const char* pattern) { return std::strchr(pattern, '%') != nullptr; }

// For "ban 3" with slot 3 empty, the "ban %i" row reads the number but fails the slot check,
// "bans" fails the whole-line comparison, and "ban %s" takes the line. Moving rows in the table
// can therefore change which command runs.
bool matches(Server& s, const ConsoleCommand& c, const char* line, ConsoleArgs& a) {
    if (!has_items(c.pattern)) return std::strcmp(line, c.pattern) == 0;
    if (!scan_pattern(line, c.pattern, a.ints, 3, a.words, 1, a.fits)) return false;
    if (c.first == Arg::Player) {
        const int64_t n = a.ints[0];
        // 2^64 + k must not name slot k.
        if (!a.fits[0] || n < 0 || n >= kMaxPlayers || s.game.players[n].in_use == 0) return false;
    }
    return true;
}

}  // namespace

int schedule_map_change(Server& s, const char* map_path, int mode) {
    char path[sizeof s.current_map_path];
    std::snprintf(path, sizeof path, "%s", map_path);
    // Opened only to find out whether it can be read, and closed again; the map itself is loaded
    // when the schedule comes due.
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        reply_text(s, 37);
        return -1;
    }
    std::fclose(f);
    // Nothing in the server is changed before this point, so a name that does not open leaves the
    // current path and a change already scheduled as they were.
    std::memcpy(s.current_map_path, path, sizeof path);
    // A later change replaces the path, the mode and the schedule.
    s.scheduled_reload = s.last_second + kMapChangeDelay;
    s.scheduled_mode = mode;
    reply(s, get_text(s.texts, 42, s.current_map_path, kMapChangeDelay));

    MapChangeMsg m;
    m.seconds = kMapChangeDelay;
    std::memcpy(m.path, s.current_map_path, sizeof m.path);
    send_message_to_all(s, m);
    return 0;
}

// Handles at most one key per call and returns 0 when none is waiting. The line being typed
// survives between calls in command_line.
int console_handle_key(Server& s) {
    int key = console_read_key(s.console);
    if (key <= 0) return 0;
    char* line = s.admin.command_line;
    size_t len = std::strlen(line);
    if (key == kKeyBackspace) {
        if (len > 0) {
            line[len - 1] = 0;
            // The shortened line is printed again on a new row instead of erasing a character in
            // place.
            console_output_printf(s.out, "\n%s", line);
        }
        return 0;
    }
    if (key == kKeyEnter) {
        if (len == 0) return 0;
        if (console_execute_line(s, line) < 0) return -1;  // the line is kept
        line[0] = 0;
        return 0;
    }
    // Further keys are dropped once 63 characters are in. The last one accepted goes to index 62
    // and its zero byte to 63.
    if (len < kMaxLine) {
        line[len] = static_cast<char>(key);
        line[len + 1] = 0;
    }
    return 0;
}

int console_execute_line(Server& s, const char* line) {
    for (const ConsoleCommand& c : kCommands) {
        // Made afresh for each row, so that values read by a pattern that then failed do not reach
        // the next command.
        ConsoleArgs a;
        a.line = line;
        if (!matches(s, c, line, a)) continue;
        if (c.run != nullptr) c.run(s, a);
        return c.result;
    }
    // An unknown line is answered but returns 0, because a negative result would stop the server,
    // from the console as well as through the HTTP API.
    reply_text(s, 35);
    return 0;
}
