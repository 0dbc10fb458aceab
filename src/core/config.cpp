/*
 * Fills the configuration record from an INI file and turns it, or answers typed at the console,
 * into the parameters start_server takes. load_config_file resets the record first, so a missing
 * or unparsable file leaves defaults, and a bad value costs only its own key. Both set-up routes
 * fill a StartParams and set current_map_path; they differ in that the file route falls back
 * silently while the console route asks again until an answer fits. An open map file travels
 * inside StartParams, and the console route closes it if input ends early.
 */
#include "core/config.h"
#include "core/config_read.h"

#include <iniparser.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/server.h"
#include "core/startup.h"
#include "core/texts.h"
#include "fairplay/fairplay.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {


// The parser reports a file it cannot parse through a callback without a
// context; the line number it names is caught here while one load runs.
int parse_error_line = 0;

// Called by iniparser during iniparser_load, possibly several times for one file. parse_error_line
// doubles as the state: 0 means no fault yet, -1 a fault without a usable line number, and a
// positive value the line.
int catch_parse_error(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (parse_error_line != 0) return 0;  // the first fault names the line
    parse_error_line = -1;
    // "... in <file> (<line>)...": the last parenthesised number before any colon-arrow.
    const char* open = std::strrchr(text, '(');
    if (open != nullptr) {
        char* end = nullptr;
        long line = std::strtol(open + 1, &end, 10);
        // The closing parenthesis must follow the digits directly, so "(12)" gives 12 while "(12
        // bytes)" leaves -1. The upper bound keeps the value within an int.
        if (end != open + 1 && *end == ')' && line > 0 && line < 1000000000) parse_error_line = static_cast<int>(line);
    }
    return 0;
}

// Our own numeric keys: a number in range, else the default with a note.
long long get_number(dictionary* d, const char* key, long long def, long long lo, long long hi) {
    // A null default tells an absent key, which is silent, from a bad value, which earns a note.
    const char* v = iniparser_getstring(d, key, nullptr);
    if (v == nullptr) return def;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts prefixes: "0x10" is 16, and "010" is octal 8.
    long long n = std::strtoll(v, &end, 0);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    if (end == v || errno != 0 || *end != 0 || n < lo || n > hi) {
        std::fprintf(stderr, "%s: \"%s\" is not a number from %lld to %lld; using %lld\n", key, v, lo, hi, def);
        return def;
    }
    return n;
}

// Expects c.logging to be 1 already and may set it back to 0. A configured folder that does not
// exist is not created; the default folder takes its place, and only that one is created when
// needed.
void compose_log_path(Config& c, dictionary* d) {
    char folder[260];
    copy_cut(folder, 259, get_text_value(d, "server:logfolder", kDefaultLogFolder));
    if (!platform_folder_exists(folder)) {
        copy_cut(folder, 259, kDefaultLogFolder);
        if (!platform_folder_exists(folder) && platform_create_folder(folder) != 0) {
            c.logging = 0;  // no folder to write into: no log this run
            return;
        }
    }
    const char* name = get_text_value(d, "server:logfilename", kDefaultLogFileName);
    size_t len = std::strlen(folder);
    bool has_sep = len > 0 && folder[len - 1] == kFolderSeparator;
    // snprintf returns the length the full path would have had, so a result of at least the
    // buffer's size means it was cut.
    int n = std::snprintf(c.log_path, sizeof c.log_path, "%s%s%.259s", folder, has_sep ? "" : "/", name);
    if (n < 0 || n >= static_cast<int>(sizeof c.log_path)) {
        // A cut path would name another file: keep no log rather than a wrong one.
        std::fprintf(stderr, "log path \"%s/%s\" is longer than 259 characters; logging is off\n", folder, name);
        c.log_path[0] = 0;
        c.logging = 0;
    }
}

// The dot and slash let an answer name a file in a subfolder; name_char leaves them out.
bool map_char(int ch) {
    return ch == ' ' || ch == '.' || ch == '/' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
           (ch >= '0' && ch <= '9');
}

bool name_char(int ch) {
    return ch == ' ' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

void prompt(const char* text) {
    std::fputs(text, stdout);
    // Prompts need not end in a newline, so without the flush one could stay in the buffer while
    // the program waits for input.
    std::fflush(stdout);
}

// One read in the set-up's way: when nothing acceptable is found, the rest
// of the line goes and the answer is read once more. -1: input ended.
template <typename Read>
int read_answer(Console& con, Read read) {
    // A read gives a negative value at the end of input and 0 when nothing was acceptable. The
    // second try can give 0 as well, so callers must still expect it.
    int r = read();
    if (r == 0) {
        console_discard_line(con);
        r = read();
    }
    return r;
}

// Returns -1 so that callers can report the end of input and pass the failure on in one statement.
int input_ended() {
    std::fprintf(stderr, "interactive set-up: console input ended before every question was answered\n");
    return -1;
}

}  // namespace

void load_config_file(Config& c, const char* path) {
    c = Config{};
    // iniparser_load returns null both for a file it cannot open and for one it cannot parse;
    // opening it here first tells the two apart.
    std::FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) return;  // no file: every default, and that is no fault
    std::fclose(probe);
    parse_error_line = 0;
    // The callback is global to the library and writes a file-level variable, so two loads must
    // not run at once. It is taken out again right after the load.
    iniparser_set_error_callback(catch_parse_error);
    dictionary* d = iniparser_load(path);
    iniparser_set_error_callback(nullptr);
    if (d == nullptr) {
        c.file_unreadable = 1;
        // A fault without a line number is held as -1 and reported as 0.
        c.file_error_line = parse_error_line > 0 ? parse_error_line : 0;
        return;
    }

    // Keys whose rule is "the low 8 bits" keep it; the others are read wide.
    c.language = static_cast<int32_t>(get_wide(d, "server:language", 0) & 0xFFFFFFFF);
    // Only 1 switches these two on, whereas server:register further down takes any value but 0.
    c.interactive = get_wide(d, "server:interactive", 0) == 1 ? 1 : 0;
    c.logging = get_wide(d, "server:logging", 0) == 1 ? 1 : 0;
    // Must follow the line that sets c.logging, since it may switch logging off again.
    if (c.logging == 1) compose_log_path(c, d);

    c.cap_limit = static_cast<int32_t>(clamp_wide(get_wide(d, "server:caplimit", 3), 1, 63));

    // Colours are stored blue, green, red, so the default {196, 0, 0} is a blue team and {0, 196,
    // 0} a green one.
    static const char* const kFog[3] = {"server:bfog", "server:gfog", "server:rfog"};
    static const char* const kTeam[2][3] = {{"server:bteam1", "server:gteam1", "server:rteam1"},
                                            {"server:bteam2", "server:gteam2", "server:rteam2"}};
    static const int kTeamDefault[2][3] = {{196, 0, 0}, {0, 196, 0}};
    for (int i = 0; i < 3; ++i) {
        // Out-of-range values wrap instead of falling back: 300 becomes 44 and -1 becomes 255.
        c.fog[i] = static_cast<uint8_t>(get_wide(d, kFog[i], 127) & 0xFF);
        for (int t = 0; t < 2; ++t)
            c.team_colour[t][i] = static_cast<uint8_t>(get_wide(d, kTeam[t][i], kTeamDefault[t][i]) & 0xFF);
    }
    copy_cut(c.team_name[0], 9, get_text_value(d, "server:team1name", "Team 1"));
    copy_cut(c.team_name[1], 9, get_text_value(d, "server:team2name", "Team 2"));

    const char* map = get_text_value(d, "server:map", nullptr);
    // There is no default map. Without the key has_map stays as the reset left it, and
    // start_params_from_config opens no file.
    if (map != nullptr) {
        c.has_map = 1;
        copy_cut(c.map_name, sizeof c.map_name - 1, map);
    }
    copy_cut(c.game_mode, 15, get_text_value(d, "server:gamemode", "ctf"));
    const long long players = get_wide(d, "server:players", 32);
    // Zero becomes 1, while a negative count or one above 32 becomes 32. The sign is tested before
    // the cast, which would turn -1 into a huge number.
    c.max_players = players == 0 ? 1u : ((players < 0 || players > 32) ? 32u : static_cast<uint32_t>(players));
    copy_cut(c.server_name, 31, get_text_value(d, "server:name", "Razavo Vovu"));
    c.register_server = get_wide(d, "server:register", 0) != 0 ? 1 : 0;

    // The defaults of the text keys are the record's own; each is read into
    // a separate buffer, never copied onto itself.
    const Config defaults;
    c.port = static_cast<uint16_t>(get_number(d, "server:port", 32887, 0, 65535));
    copy_cut(c.master_host, sizeof c.master_host - 1, get_text_value(d, "server:masterhost", defaults.master_host));
    c.master_port = static_cast<uint16_t>(get_number(d, "server:masterport", 32886, 1, 65535));
    copy_cut(c.address_host, sizeof c.address_host - 1,
             get_text_value(d, "server:addresshost", defaults.address_host));
    c.address_port = static_cast<uint16_t>(get_number(d, "server:addressport", 80, 1, 65535));
    copy_cut(c.address_path, sizeof c.address_path - 1,
             get_text_value(d, "server:addresspath", defaults.address_path));
    c.status_port = static_cast<uint16_t>(get_number(d, "server:statusport", 32888, 0, 65535));
    copy_cut(c.status_address, sizeof c.status_address - 1,
             get_text_value(d, "server:statusaddress", defaults.status_address));
    const char* fairplay = get_text_value(d, "server:fairplay", "flag");
    FairPlayMode mode = FairPlayMode::flag;
    if (!fairplay_mode_parse(fairplay, mode))
        std::fprintf(stderr, "server:fairplay: \"%s\" is not off, flag, refuse or kick; using flag\n", fairplay);
    c.fairplay_mode = static_cast<int32_t>(mode);
    c.fairplay_kick_score = static_cast<int32_t>(get_number(d, "server:fairplaykick", 10, 1, 1000));
    c.fairplay_aim_degrees = static_cast<int32_t>(get_number(d, "server:fairplayaim", 10, 0, 180));
    c.fairplay_snap_degrees = static_cast<int32_t>(get_number(d, "server:fairplaysnap", 100, 1, 180));
    c.fairplay_speed_percent = static_cast<int32_t>(get_number(d, "server:fairplayspeed", 110, 100, 1000));
    c.fairplay_air_ms = static_cast<int32_t>(get_number(d, "server:fairplayair", 3000, 100, 60000));
    c.fairplay_reach = static_cast<int32_t>(get_number(d, "server:fairplayreach", 14, 1, 512));
    copy_cut(c.status_cert, sizeof c.status_cert - 1, get_text_value(d, "server:statuscert", ""));
    copy_cut(c.status_key, sizeof c.status_key - 1, get_text_value(d, "server:statuskey", ""));
    copy_cut(c.scripts, sizeof c.scripts - 1, get_text_value(d, "server:scripts", ""));
    c.script_memory = static_cast<uint32_t>(get_number(d, "server:script_memory", 16, 1, 1024));
    const char* agones = get_text_value(d, "server:agones", "auto");
    // Case is ignored here. An unknown word leaves the value the reset gave.
    if (strcasecmp(agones, "off") == 0) c.agones = 0;
    else if (strcasecmp(agones, "on") == 0) c.agones = 1;
    else if (strcasecmp(agones, "auto") == 0) c.agones = 2;
    else std::fprintf(stderr, "server:agones: \"%s\" is not on, off or auto; using auto\n", agones);
    c.agones_shutdown_empty = static_cast<int32_t>(get_number(d, "server:agones_shutdown_empty", 0, 0, 525600));
    copy_cut(c.rotation, sizeof c.rotation - 1, get_text_value(d, "server:rotation", ""));
    if (iniparser_find_entry(d, "server:seed")) {
        // The default -1 lies outside the accepted range, so a refused value can be told from a
        // real seed. Zero is a valid seed, which is why has_seed exists.
        long long seed = get_number(d, "server:seed", -1, 0, 0xffffffffLL);
        if (seed >= 0) {
            c.has_seed = 1;
            c.seed = static_cast<uint32_t>(seed);
        }
    }
    // Strings that iniparser returns belong to the dictionary, so it is freed only after the text
    // values have been copied into c.
    iniparser_freedict(d);
}

// The record must be filled first, because the two steps after it take their settings from the
// server.
void load_config(Server& s) {
    load_config_file(s.config, kConfigFile);
    s.game.cap_limit = s.config.cap_limit;
    fairplay_configure(s);
}

// Opens the map as "vxl/<name>.vxl". If there is no name, the path is too long or the file does
// not open, map_file stays null and current_map_path empty, without a message. On success the open
// file is handed on in p.
void start_params_from_config(Server& s, StartParams& p) {
    const Config& c = s.config;
    p = StartParams{};
    s.current_map_path[0] = 0;
    if (c.has_map) {
        char path[sizeof s.current_map_path];
        int n = std::snprintf(path, sizeof path, "vxl/%s.vxl", c.map_name);
        if (n > 0 && n < static_cast<int>(sizeof path)) {
            p.map_file = std::fopen(path, "rb");
            if (p.map_file != nullptr) std::memcpy(s.current_map_path, path, sizeof path);
        }
    }
    // Only the exact text "ctf" gives 0; any other word, "CTF" included, gives 1.
    p.mode_flag = std::strcmp(c.game_mode, "ctf") == 0 ? 0 : 1;
    p.max_players = c.max_players;
    copy_cut(p.server_name, 31, c.server_name);
    p.register_server = c.register_server;
}

int setup_from_config(Server& s) {
    StartParams p;
    start_params_from_config(s, p);
    return start_server(s, p);
}

int setup_interactive(Server& s) {
    StartParams p;
    // On failure the map file is already closed, so there is nothing to release here.
    if (ask_start_params(s, p) < 0) return -1;
    return start_server(s, p);
}

int ask_start_params(Server& s, StartParams& p) {
    Console& con = s.console;
    p = StartParams{};

    // 1. Map: a name to look for as given and under vxl/, or "gen".
    for (;;) {
        prompt(get_text(s.texts, 32));
        char answer[32];
        int r = read_answer(con, [&] { return console_scan_set(con, answer, 31, map_char); });
        // No map file is open at this step, so input_ended is enough; the later steps go through
        // give_up.
        if (r < 0) return input_ended();
        if (r == 0) continue;
        // "gen" leaves map_file null and the path empty, the same state as a configuration without
        // a map.
        if (std::strcmp(answer, "gen") == 0) {
            s.current_map_path[0] = 0;
            break;
        }
        // For the answer "hills", hills.vxl is tried first and vxl/hills.vxl second.
        // current_map_path is rewritten for each try, so after the loop it names the file that
        // opened.
        std::snprintf(s.current_map_path, sizeof s.current_map_path, "%s.vxl", answer);
        p.map_file = std::fopen(s.current_map_path, "rb");
        if (p.map_file != nullptr) break;
        std::snprintf(s.current_map_path, sizeof s.current_map_path, "vxl/%s.vxl", answer);
        p.map_file = std::fopen(s.current_map_path, "rb");
        if (p.map_file != nullptr) break;
    }
    // Once the map is chosen, an early end must close its file. Clearing the pointer keeps the
    // caller from closing it again.
    auto give_up = [&] {
        if (p.map_file != nullptr) std::fclose(p.map_file);
        p.map_file = nullptr;
        return input_ended();
    };

    // 2. Game mode (this prompt is built in).
    for (;;) {
        prompt("Game mode ('ctf' or 'tc'):\n");
        char word[16];
        int r = read_answer(con, [&] { return console_scan_word(con, word, 15); });
        if (r < 0) return give_up();
        if (std::strcmp(word, "ctf") == 0) { p.mode_flag = 0; break; }
        if (std::strcmp(word, "tc") == 0) { p.mode_flag = 1; break; }
    }

    // 3. Max players, 1..32.
    for (;;) {
        prompt(get_text(s.texts, 44));
        uint32_t n = 0;
        int r = read_answer(con, [&] { return console_scan_unsigned(con, n); });
        if (r < 0) return give_up();
        // n counts only when the read succeeded; 0 or 33 brings the question back instead of being
        // adjusted as in the configuration file.
        if (r == 1 && n >= 1 && n <= 32) {
            p.max_players = n;
            break;
        }
    }

    // 4. Server name; it may end up empty.
    prompt(get_text(s.texts, 75));
    int r = read_answer(con, [&] { return console_scan_set(con, p.server_name, 31, name_char); });
    if (r < 0) return give_up();

    // 5. Register: the first character must be a yes or no letter.
    const char* yn = s.texts.yes_no;
    // yes_no holds two letters for yes followed by two for no, and only the first character of the
    // answer is compared. The test against 0 keeps an empty word from matching a zero byte there.
    for (;;) {
        prompt(get_text(s.texts, 0));
        char word[32];
        r = read_answer(con, [&] { return console_scan_word(con, word, 31); });
        if (r < 0) return give_up();
        char first = word[0];
        if (first != 0 && (first == yn[0] || first == yn[1])) { p.register_server = 1; break; }
        if (first != 0 && (first == yn[2] || first == yn[3])) { p.register_server = 0; break; }
    }
    return 0;
}
