// The configuration file: the input is written as server_config.ini in a
// private folder (which also holds vxl/a.vxl) and read as start-up reads it
// (load_config), then turned into start parameters (start_params_from_config).
//
// Rules checked after every input, against the README's settings table with
// the same INI parser as the oracle for which keys are present:
// - a file the parser refuses gives every default and is marked unreadable;
// - an absent key (or one the parser holds without a value: a section header
//   spelt "[server:name]") gives its default; a present one gives its value
//   held to its range (low 8 bits, clamps, "not a number: default");
// - every text setting is zero-terminated inside its buffer and cut to its
//   documented length;
// - the start parameters follow the settings: mode, player limit 1..32, name,
//   registration, and a map file opened exactly when vxl/<map>.vxl exists.
#include <fcntl.h>
#include <iniparser.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/server.h"

// The target's own checks need no coverage feedback: left uninstrumented
// they cost a fraction of what the code under test does.
#define NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

namespace {

// The loader notes every bad number on stderr; millions of such notes would
// swamp a campaign's log. While it runs, descriptor 2 points at /dev/null and
// sanitizer reports go to a copy of the real stderr.
int real_stderr = 2;
int dev_null = -1;

void quiet_begin() {
    std::fflush(stderr);
    dup2(dev_null, 2);
}

void quiet_end() {
    std::fflush(stderr);
    dup2(real_stderr, 2);
}

[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0) {
    quiet_end();
    std::fprintf(stderr, "config invariant broken: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

int quiet(const char*, ...) { return 0; }

struct Fixture {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    std::string folder;
    int home = -1;

    Fixture() {
        // In memory when the machine offers it: a disk file system flushes
        // a file rewritten in place, which would cost more than the input.
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vxg_fuzz_config_XXXXXX" : "/tmp/vxg_fuzz_config_XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
        folder = tmpl;
        if (mkdir((folder + "/vxl").c_str(), 0700) != 0) fail("mkdir");
        std::FILE* m = std::fopen((folder + "/vxl/a.vxl").c_str(), "wb");
        if (m == nullptr) fail("map file");
        std::fclose(m);
        home = open(".", O_RDONLY | O_DIRECTORY);
        if (home < 0) fail("open .");
        real_stderr = dup(2);
        dev_null = open("/dev/null", O_WRONLY);
        if (real_stderr < 0 || dev_null < 0) fail("descriptors");
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(real_stderr)));
    }

    ~Fixture() {
        for (const char* name : {"/server_config.ini", "/vxl/a.vxl"}) unlink((folder + name).c_str());
        for (const char* name : {"/vxl", "/logs", ""}) rmdir((folder + name).c_str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The text of `v` cut to `n` characters.
NO_COVERAGE std::string cut(const char* v, size_t n) { return std::string(v, strnlen(v, n)); }

NO_COVERAGE void check_text(const char* field, size_t cap, const std::string& expected, const char* name) {
    if (strnlen(field, cap) >= cap) fail(name);
    if (expected != field) {
        std::fprintf(stderr, "%s: \"%s\" where \"%s\" was expected\n", name, field, expected.c_str());
        fail("text setting");
    }
}

// README rules for our own numeric keys: a whole number in range, else the default.
NO_COVERAGE long long own_number(dictionary* d, const char* key, long long def, long long lo, long long hi) {
    const char* v = iniparser_getstring(d, key, nullptr);
    if (v == nullptr) return def;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 0);
    while (*end == ' ' || *end == '\t') ++end;
    if (end == v || errno != 0 || *end != 0 || n < lo || n > hi) return def;
    return n;
}

NO_COVERAGE long long wide(dictionary* d, const char* key, long long def) {
    const char* v = iniparser_getstring(d, key, nullptr);
    return v == nullptr ? def : std::strtoll(v, nullptr, 0);
}

NO_COVERAGE void check_against(const Config& c, dictionary* d) {
    const Config def;
    // A section header spelt like a key leaves that key without a value: absent.
    auto text = [&](const char* key, const char* fallback) {
        const char* v = iniparser_getstring(d, key, fallback);
        return v != nullptr ? v : fallback;
    };
    if (c.language != static_cast<int32_t>(wide(d, "server:language", 0) & 0xFFFFFFFF)) fail("language");
    if (c.interactive != (wide(d, "server:interactive", 0) == 1 ? 1 : 0)) fail("interactive");
    const int want_logging = wide(d, "server:logging", 0) == 1 ? 1 : 0;
    if (c.logging != want_logging && !(want_logging == 1 && c.logging == 0 && c.log_path[0] == 0)) fail("logging");
    if (strnlen(c.log_path, sizeof c.log_path) >= sizeof c.log_path) fail("log path not terminated");
    if (c.logging == 1) {
        const std::string name = text("server:logfilename", kDefaultLogFileName);
        const std::string path = c.log_path;
        if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
            fail("log path does not end in the file name");
    } else if (c.log_path[0] != 0) {
        fail("log path without logging");
    }
    long long cap = wide(d, "server:caplimit", 3);
    cap = cap < 1 ? 1 : (cap > 63 ? 63 : cap);
    if (c.cap_limit != cap) fail("caplimit", c.cap_limit, cap);
    const char* fog[3] = {"server:bfog", "server:gfog", "server:rfog"};
    const char* team[2][3] = {{"server:bteam1", "server:gteam1", "server:rteam1"},
                              {"server:bteam2", "server:gteam2", "server:rteam2"}};
    for (int i = 0; i < 3; ++i) {
        if (c.fog[i] != (wide(d, fog[i], 127) & 0xFF)) fail("fog", i);
        for (int t = 0; t < 2; ++t)
            if (c.team_colour[t][i] != (wide(d, team[t][i], def.team_colour[t][i]) & 0xFF)) fail("team colour", t, i);
    }
    check_text(c.team_name[0], sizeof c.team_name[0], cut(text("server:team1name", "Team 1"), 9), "team1name");
    check_text(c.team_name[1], sizeof c.team_name[1], cut(text("server:team2name", "Team 2"), 9), "team2name");
    const char* map = text("server:map", nullptr);
    if (c.has_map != (map != nullptr ? 1 : 0)) fail("has_map");
    check_text(c.map_name, sizeof c.map_name, map != nullptr ? cut(map, 259) : "", "map");
    check_text(c.game_mode, sizeof c.game_mode, cut(text("server:gamemode", "ctf"), 15), "gamemode");
    const long long players = wide(d, "server:players", 32);
    const uint32_t want_players = players == 0 ? 1 : (players < 0 || players > 32 ? 32 : static_cast<uint32_t>(players));
    if (c.max_players != want_players || c.max_players < 1 || c.max_players > 32) fail("players", c.max_players);
    check_text(c.server_name, sizeof c.server_name, cut(text("server:name", "Razavo Vovu"), 31), "name");
    if (c.register_server != (wide(d, "server:register", 0) != 0 ? 1 : 0)) fail("register");
    if (c.port != own_number(d, "server:port", 32887, 0, 65535)) fail("port", c.port);
    if (c.master_port != own_number(d, "server:masterport", 32886, 1, 65535) || c.master_port == 0) fail("masterport");
    if (c.address_port != own_number(d, "server:addressport", 80, 1, 65535) || c.address_port == 0) fail("addressport");
    if (c.status_port != own_number(d, "server:statusport", 32888, 0, 65535)) fail("statusport");
    check_text(c.master_host, sizeof c.master_host, cut(text("server:masterhost", "localhost"), 255), "masterhost");
    check_text(c.address_host, sizeof c.address_host, cut(text("server:addresshost", "api.ipify.org"), 255), "addresshost");
    check_text(c.address_path, sizeof c.address_path, cut(text("server:addresspath", "/"), 255), "addresspath");
    check_text(c.status_address, sizeof c.status_address, cut(text("server:statusaddress", "127.0.0.1"), 63),
               "statusaddress");
    const std::string fairplay = text("server:fairplay", "flag");
    const char* const modes[4] = {"off", "flag", "refuse", "kick"};
    int want_mode = 1;
    for (int m = 0; m < 4; ++m)
        if (fairplay == modes[m]) want_mode = m;
    if (c.fairplay_mode != want_mode) fail("fairplay", c.fairplay_mode, want_mode);
    if (c.fairplay_kick_score != own_number(d, "server:fairplaykick", 10, 1, 1000)) fail("fairplaykick");
    if (c.fairplay_aim_degrees != own_number(d, "server:fairplayaim", 10, 0, 180)) fail("fairplayaim");
    if (c.fairplay_snap_degrees != own_number(d, "server:fairplaysnap", 100, 1, 180)) fail("fairplaysnap");
    if (c.fairplay_speed_percent != own_number(d, "server:fairplayspeed", 110, 100, 1000)) fail("fairplayspeed");
    if (c.fairplay_air_ms != own_number(d, "server:fairplayair", 3000, 100, 60000)) fail("fairplayair");
    if (c.fairplay_reach != own_number(d, "server:fairplayreach", 14, 1, 512)) fail("fairplayreach");
    check_text(c.scripts, sizeof c.scripts, cut(text("server:scripts", ""), 511), "scripts");
    if (c.script_memory != own_number(d, "server:script_memory", 16, 1, 1024)) fail("script_memory", c.script_memory);
    const char* agones = text("server:agones", "auto");
    const int32_t want_agones = strcasecmp(agones, "off") == 0 ? 0 : (strcasecmp(agones, "on") == 0 ? 1 : 2);
    if (c.agones != want_agones) fail("agones", c.agones, want_agones);
    if (c.agones_shutdown_empty != own_number(d, "server:agones_shutdown_empty", 0, 0, 525600))
        fail("agones_shutdown_empty", c.agones_shutdown_empty);
    check_text(c.rotation, sizeof c.rotation, cut(text("server:rotation", ""), 511), "rotation");
    check_text(c.status_cert, sizeof c.status_cert, cut(text("server:statuscert", ""), 259), "statuscert");
    check_text(c.status_key, sizeof c.status_key, cut(text("server:statuskey", ""), 259), "statuskey");
    const long long seed = own_number(d, "server:seed", -1, 0, 0xffffffffLL);
    if (c.has_seed != (seed >= 0 ? 1 : 0) || c.seed != (seed >= 0 ? static_cast<uint32_t>(seed) : 0u))
        fail("seed", c.seed, seed);
    if (c.file_unreadable != 0 || c.file_error_line != 0) fail("readable file marked unreadable");
}

NO_COVERAGE void check_defaults(const Config& c) {
    const Config def;
    if (c.language != 0 || c.interactive != 0 || c.logging != 0 || c.log_path[0] != 0 || c.cap_limit != 3 ||
        std::memcmp(c.fog, def.fog, 3) != 0 || std::memcmp(c.team_colour, def.team_colour, 6) != 0 ||
        std::memcmp(c.team_name, def.team_name, sizeof def.team_name) != 0 || c.has_map != 0 ||
        c.map_name[0] != 0 || std::strcmp(c.game_mode, "ctf") != 0 || c.max_players != 32 ||
        std::strcmp(c.server_name, def.server_name) != 0 || c.register_server != 0 || c.port != def.port ||
        std::strcmp(c.master_host, def.master_host) != 0 || c.master_port != def.master_port ||
        std::strcmp(c.address_host, def.address_host) != 0 || c.address_port != def.address_port ||
        std::strcmp(c.address_path, def.address_path) != 0 || c.has_seed != 0 || c.seed != 0 ||
        c.status_port != def.status_port || std::strcmp(c.status_address, def.status_address) != 0 ||
        c.fairplay_mode != def.fairplay_mode || c.fairplay_kick_score != def.fairplay_kick_score ||
        c.fairplay_aim_degrees != def.fairplay_aim_degrees || c.fairplay_snap_degrees != def.fairplay_snap_degrees ||
        c.fairplay_speed_percent != def.fairplay_speed_percent || c.fairplay_air_ms != def.fairplay_air_ms ||
        c.fairplay_reach != def.fairplay_reach ||
        c.scripts[0] != 0 || c.script_memory != def.script_memory ||
        c.agones != def.agones || c.agones_shutdown_empty != def.agones_shutdown_empty || c.rotation[0] != 0 ||
        c.status_cert[0] != 0 || c.status_key[0] != 0)
        fail("unreadable file left a setting off its default");
    if (c.file_unreadable != 1 || c.file_error_line < 0) fail("unreadable file not marked", c.file_error_line);
}

NO_COVERAGE void check_params(const Server& s, const StartParams& p) {
    const Config& c = s.config;
    if (p.mode_flag != (std::strcmp(c.game_mode, "ctf") == 0 ? 0 : 1)) fail("mode flag");
    if (p.max_players != c.max_players) fail("start player limit");
    if (std::strcmp(p.server_name, c.server_name) != 0) fail("start name");
    if (p.register_server != c.register_server) fail("start registration");
    if (strnlen(s.current_map_path, sizeof s.current_map_path) >= sizeof s.current_map_path) fail("map path");
    const std::string path = std::string("vxl/") + c.map_name + ".vxl";
    const bool exists = c.has_map && path.size() < sizeof s.current_map_path && access(path.c_str(), R_OK) == 0;
    if ((p.map_file != nullptr) != exists) fail("map file opened against the rule");
    if (exists && path != s.current_map_path) fail("current map path");
    if (!exists && s.current_map_path[0] != 0) fail("a map path without a map");
    if (s.game.cap_limit != c.cap_limit) fail("game cap limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    Server& s = *f.s;
    if (chdir(f.folder.c_str()) != 0) fail("chdir");
    std::FILE* out = std::fopen(kConfigFile, "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) fail("write input");

    s.config = Config{};
    s.game.cap_limit = 0;
    quiet_begin();
    load_config(s);
    quiet_end();

    iniparser_set_error_callback(quiet);
    dictionary* d = iniparser_load(kConfigFile);
    iniparser_set_error_callback(nullptr);
    if ((d == nullptr) != (s.config.file_unreadable == 1)) fail("parser and loader disagree on the file");
    if (d == nullptr) {
        check_defaults(s.config);
    } else {
        check_against(s.config, d);
        iniparser_freedict(d);
    }

    StartParams p;
    std::memcpy(s.current_map_path, "stale", 6);
    start_params_from_config(s, p);
    check_params(s, p);
    if (p.map_file != nullptr) std::fclose(p.map_file);

    rmdir("logs");  // made when logging is on and the folder is missing
    if (fchdir(f.home) != 0) fail("fchdir");
    return 0;
}
