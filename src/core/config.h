#pragma once

#include <cstdint>
#include <cstdio>

struct Server;

// Settings from "server_config.ini" (section server). Keys, defaults and
// clamps are listed in the README and in dist/server_config.ini.
struct Config {
    int32_t language = 0;
    int32_t interactive = 0;
    int32_t logging = 0;
    char log_path[260] = {};
    uint8_t fog[3] = {127, 127, 127};           // blue, green, red
    uint8_t team_colour[2][3] = {{196, 0, 0}, {0, 196, 0}};  // blue, green, red
    char team_name[2][10] = {"Team 1", "Team 2"};  // at most 9 characters
    int32_t cap_limit = 3;

    // Start parameters when set up from the file.
    int32_t has_map = 0;
    char map_name[260] = {};
    char game_mode[16] = "ctf";
    uint32_t max_players = 32;
    char server_name[32] = "Razavo Vovu";
    int32_t register_server = 0;

    // Our own keys.
    uint16_t port = 32887;
    char master_host[256] = "localhost";
    uint16_t master_port = 32886;
    char address_host[256] = "api.ipify.org";
    uint16_t address_port = 80;
    char address_path[256] = "/";
    int32_t has_seed = 0;
    uint32_t seed = 0;
    // Status page (HTTP): port 0 = off; the address it listens on.
    uint16_t status_port = 32888;
    char status_address[64] = "127.0.0.1";
    // Fair play: mode 0 off, 1 flag, 2 refuse, 3 kick, and its thresholds.
    int32_t fairplay_mode = 1;
    int32_t fairplay_kick_score = 10;
    int32_t fairplay_aim_degrees = 10;
    int32_t fairplay_snap_degrees = 100;
    int32_t fairplay_speed_percent = 110;
    int32_t fairplay_air_ms = 3000;
    int32_t fairplay_reach = 14;
    // TLS for the status page, needed for the HTTP API off loopback: PEM files.
    char status_cert[260] = {};
    char status_key[260] = {};
    // Operators' scripts: names, comma-separated; memory cap of each in MiB.
    char scripts[512] = {};
    uint32_t script_memory = 16;
    // Fleet manager (Agones) sidecar: 0 off, 1 on, 2 auto (on when
    // AGONES_SDK_HTTP_PORT is set); minutes an allocated server may stay
    // empty before it shuts down, 0 = never.
    int32_t agones = 2;
    int32_t agones_shutdown_empty = 0;
    // Maps played in turn after each won round: names under vxl/, by commas.
    char rotation[512] = {};

    // The file exists but could not be parsed: every key took its default.
    int32_t file_unreadable = 0;
    int32_t file_error_line = 0;  // the line the parser named, 0 = none
};

constexpr const char* kConfigFile = "server_config.ini";
constexpr const char* kDefaultLogFolder = "logs/";
constexpr const char* kDefaultLogFileName = "vxg_server_log.txt";

// What both set-up ways hand to start_server.
struct StartParams {
    std::FILE* map_file = nullptr;  // none: generate a map
    int32_t mode_flag = 0;          // 0 capture the flag, else territory control
    uint32_t max_players = 32;
    char server_name[32] = {};
    int32_t register_server = 0;
};

// Reads the file at `path` into `c` (defaults for everything absent; a
// missing file leaves every default; a file that cannot be parsed does too
// and is marked in file_unreadable and file_error_line). Composes the log path when
// logging is 1, creating the default log folder if needed.
void load_config_file(Config& c, const char* path);

// A map's own settings, vxl/<name>.ini beside its file: the [server] keys
// gamemode, caplimit, team1name, team2name, the team colours and the fog,
// read as server_config.ini reads them; keys it lacks leave `c` and `mode`
// (0 ctf, 1 tc) as they are. 0 applied, 1 no such file, -1 unreadable.
int load_map_settings(Config& c, int& mode, const char* path);
void load_config(Server& s);

// Both end in start_server and return its result; setup_interactive returns
// -1 without starting when the console input ends before all answers.
int setup_from_config(Server& s);
int setup_interactive(Server& s);

// Their first halves: the start parameters (and the current map path).
// ask_start_params returns -1 when the console input ended.
void start_params_from_config(Server& s, StartParams& p);
int ask_start_params(Server& s, StartParams& p);
