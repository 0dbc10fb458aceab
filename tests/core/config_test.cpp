/*
 * Checks how a server ini file becomes a Config, and how that Config becomes the start parameters.
 * Most tests write a small file into a temporary folder through load(), read it back and compare
 * fields with the expected results for absent, out of range, overlong or malformed values. Numbers
 * do not share one policy: some keys clamp, the colours keep their low byte, and others fall back
 * to the default. The tests for map names and log paths also enter the temporary folder, because
 * those settings lead to relative paths on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/server.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

Config load(const TempFolder& dir, const std::string& body) {
    dir.write("server_config.ini", "[server]\n" + body);
    Config c;
    load_config_file(c, dir.file("server_config.ini").c_str());
    return c;
}

TEST(Config, MissingFileGivesEveryDefault) {
    TempFolder dir;
    Config c;
    // A value other than the default of 3 shows that loading writes the defaults over whatever the
    // struct already held, even when there is no file to read.
    c.cap_limit = 9;
    load_config_file(c, dir.file("absent.ini").c_str());
    EXPECT_EQ(c.language, 0);
    EXPECT_EQ(c.interactive, 0);
    EXPECT_EQ(c.logging, 0);
    EXPECT_EQ(c.cap_limit, 3);
    EXPECT_EQ(c.fog[0], 127);
    // Components are stored blue, green, red, as the colour key test below shows, so the first
    // team is mostly blue by default and the second, through index 1, green.
    EXPECT_EQ(c.team_colour[0][0], 196);
    EXPECT_EQ(c.team_colour[1][1], 196);
    EXPECT_STREQ(c.team_name[0], "Team 1");
    EXPECT_STREQ(c.team_name[1], "Team 2");
    EXPECT_EQ(c.has_map, 0);
    EXPECT_STREQ(c.game_mode, "ctf");
    EXPECT_EQ(c.max_players, 32u);
    EXPECT_STREQ(c.server_name, "Razavo Vovu");
    EXPECT_EQ(c.register_server, 0);
    EXPECT_EQ(c.port, 32887);
    EXPECT_EQ(c.master_port, 32886);
    EXPECT_EQ(c.address_port, 80);
    EXPECT_EQ(c.has_seed, 0);
}

// The shipped example documents the defaults: loading it changes nothing.
TEST(Config, ExampleFileHoldsTheDefaults) {
    // The fields are compared one by one, so a new setting needs its own line here. A key left out
    // of the example still passes as long as the loader's fallback equals the struct's default.
    Config example;
    load_config_file(example, VXG_SOURCE_DIR "/dist/server_config.ini");
    const Config d;
    EXPECT_EQ(example.language, d.language);
    EXPECT_EQ(example.interactive, d.interactive);
    EXPECT_EQ(example.logging, d.logging);
    EXPECT_EQ(example.cap_limit, d.cap_limit);
    EXPECT_EQ(std::memcmp(example.fog, d.fog, sizeof d.fog), 0);
    EXPECT_EQ(std::memcmp(example.team_colour, d.team_colour, sizeof d.team_colour), 0);
    EXPECT_STREQ(example.team_name[0], d.team_name[0]);
    EXPECT_STREQ(example.team_name[1], d.team_name[1]);
    EXPECT_EQ(example.has_map, d.has_map);
    EXPECT_STREQ(example.game_mode, d.game_mode);
    EXPECT_EQ(example.max_players, d.max_players);
    EXPECT_STREQ(example.server_name, d.server_name);
    EXPECT_EQ(example.register_server, d.register_server);
    EXPECT_EQ(example.port, d.port);
    EXPECT_STREQ(example.master_host, d.master_host);
    EXPECT_EQ(example.master_port, d.master_port);
    EXPECT_STREQ(example.address_host, d.address_host);
    EXPECT_EQ(example.address_port, d.address_port);
    EXPECT_STREQ(example.address_path, d.address_path);
    EXPECT_EQ(example.has_seed, d.has_seed);
    EXPECT_EQ(example.status_port, d.status_port);
    EXPECT_STREQ(example.status_address, d.status_address);
    EXPECT_EQ(example.fairplay_mode, d.fairplay_mode);
    EXPECT_EQ(example.fairplay_kick_score, d.fairplay_kick_score);
    EXPECT_EQ(example.fairplay_aim_degrees, d.fairplay_aim_degrees);
    EXPECT_EQ(example.fairplay_snap_degrees, d.fairplay_snap_degrees);
    EXPECT_EQ(example.fairplay_speed_percent, d.fairplay_speed_percent);
    EXPECT_EQ(example.fairplay_air_ms, d.fairplay_air_ms);
    EXPECT_EQ(example.fairplay_reach, d.fairplay_reach);
    EXPECT_STREQ(example.scripts, d.scripts);
    EXPECT_EQ(example.script_memory, d.script_memory);
    EXPECT_EQ(example.agones, d.agones);
    EXPECT_EQ(example.agones_shutdown_empty, d.agones_shutdown_empty);
    EXPECT_STREQ(example.rotation, d.rotation);
    EXPECT_STREQ(example.status_cert, d.status_cert);
    EXPECT_STREQ(example.status_key, d.status_key);
}

// One row of the table: the member pointer selects which setting to compare, so a single loop can
// check different keys. The line carries no newline, because the loop adds it.
struct IntCase {
    const char* line;
    int Config::*field;
    int expected;
};

// The cap limit is held in 1 to 63, so 0 gives 1 and 64 gives 63. A 0x prefix reads as hexadecimal
// and a leading 0 as octal, which makes 010 equal 8. Key names match in either case.
TEST(Config, NumbersAreClampedAndReadWithBaseDetection) {
    // The flags differ: register becomes 1 for a nonzero number such as 7, while interactive and
    // logging must be exactly 1. The large values catch truncation: 4294967297 has the low 32 bits
    // 1, so a wrapped read would give a cap limit of 1 instead of 63 and would switch logging on.
    const IntCase cases[] = {
        {"caplimit = 0", &Config::cap_limit, 1},      {"caplimit = -5", &Config::cap_limit, 1},
        {"caplimit = 64", &Config::cap_limit, 63},    {"caplimit = 1000", &Config::cap_limit, 63},
        {"caplimit = 0x10", &Config::cap_limit, 16},  {"caplimit = 010", &Config::cap_limit, 8},
        {"CapLimit = 5", &Config::cap_limit, 5},      {"language = 6", &Config::language, 6},
        {"interactive = 1", &Config::interactive, 1}, {"register = 7", &Config::register_server, 1},
        // Values beyond 32 bits are clamped as written, not first wrapped.
        {"caplimit = 2147483648", &Config::cap_limit, 63},
        {"caplimit = 4294967297", &Config::cap_limit, 63},
        {"caplimit = -4294967295", &Config::cap_limit, 1},
        {"caplimit = 99999999999999999999999", &Config::cap_limit, 63},
        {"register = 4294967296", &Config::register_server, 1},
        {"interactive = 4294967297", &Config::interactive, 0},
        {"logging = 4294967297", &Config::logging, 0},
    };
    TempFolder dir;
    for (const IntCase& k : cases) {
        Config c = load(dir, std::string(k.line) + "\n");
        EXPECT_EQ(c.*(k.field), k.expected) << k.line;
    }
}

// Only 0 is raised to 1; a negative number counts as too large and gives 32. Both 4294967297 and
// -4294967295 have the low 32 bits 1, so a result of 32 proves that the full value was judged
// before narrowing.
TEST(Config, PlayerLimitIsHeldIn1To32) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"0", 1}, {"-1", 32}, {"33", 32}, {"5", 5}, {"0x20", 32}, {"1", 1},
        {"4294967296", 32}, {"4294967297", 32}, {"-4294967295", 32}, {"0x100000001", 32}};
    TempFolder dir;
    for (const auto& k : cases)
        EXPECT_EQ(load(dir, std::string("players = ") + k.first + "\n").max_players, k.second) << k.first;
}

// Colours wrap instead of clamping: 300 is 256 + 44 and gives 44, where a clamp would give 255. In
// the same way -1 gives 255 and 257 gives 1. The keys also pin the storage order: b is index 0, g
// is 1 and r is 2.
TEST(Config, ColourComponentsKeepTheirLowByte) {
    TempFolder dir;
    Config c = load(dir, "bfog = 300\ngfog = -1\nrfog = 0x1ff\nrteam2 = 257\ngteam1 = 5\n");
    EXPECT_EQ(c.fog[0], 44);
    EXPECT_EQ(c.fog[1], 255);
    EXPECT_EQ(c.fog[2], 255);
    EXPECT_EQ(c.team_colour[1][2], 1);
    EXPECT_EQ(c.team_colour[0][1], 5);
}

// One bad line rejects the whole file. Each body begins with a valid port, so finding the default
// port afterwards shows that lines read before the error are dropped as well.
TEST(Config, AFileThatCannotBeParsedIsMarkedWithItsLine) {
    struct Case {
        const char* what;
        std::string body;  // after the section line
        int line;
    };
    const Case cases[] = {
        {"a line without a key", "port = 4000\nno equals sign here\n", 3},
        {"a line longer than the parser takes", "port = 4000\n\nname = " + std::string(1500, 'n') + "\n", 4},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        Config conf = load(dir, c.body);
        EXPECT_EQ(conf.file_unreadable, 1) << c.what;
        EXPECT_EQ(conf.file_error_line, c.line) << c.what;
        EXPECT_EQ(conf.port, 32887) << c.what;  // nothing of the file applies
    }
    // A readable file and a missing one are no fault.
    EXPECT_EQ(load(dir, "port = 4000\n").file_unreadable, 0);
    Config missing;
    load_config_file(missing, dir.file("absent.ini").c_str());
    EXPECT_EQ(missing.file_unreadable, 0);
}

// Here the file exists and is readable but sets only the port, so the defaults have to be filled
// in key by key and not just when the file is missing.
TEST(Config, AbsentTextKeysTakeTheirDefaults) {
    TempFolder dir;
    Config c = load(dir, "port = 4000\n");
    EXPECT_STREQ(c.master_host, "localhost");
    EXPECT_STREQ(c.address_host, "api.ipify.org");
    EXPECT_STREQ(c.address_path, "/");
}

// The parser keeps a section header spelt like a key ("[server:name]") as
// that key without a value; such keys count as absent instead of crashing
// the start-up.
TEST(Config, SectionHeadersSpeltLikeKeysCountAsAbsent) {
    TempFolder dir;
    ASSERT_TRUE(dir.enter());  // logging may make its default folder here
    // The last [server] header is needed: without it, logging would belong to the section opened
    // by [server:players]. The valid port and logging lines around the odd headers show that the
    // rest of the file still applies.
    Config c = load(dir,
                    "port = 4000\n"
                    "[server:name]\n[server:team1name]\n[server:team2name]\n[server:gamemode]\n"
                    "[server:map]\n[server:masterhost]\n[server:addresshost]\n[server:addresspath]\n"
                    "[server:statusaddress]\n[server:logfolder]\n[server:logfilename]\n[server:seed]\n"
                    "[server:players]\n"
                    "[server]\nlogging = 1\n");
    const Config d;
    EXPECT_EQ(c.file_unreadable, 0);
    EXPECT_EQ(c.port, 4000);
    EXPECT_STREQ(c.server_name, d.server_name);
    EXPECT_STREQ(c.team_name[0], d.team_name[0]);
    EXPECT_STREQ(c.team_name[1], d.team_name[1]);
    EXPECT_STREQ(c.game_mode, d.game_mode);
    EXPECT_EQ(c.has_map, 0);
    EXPECT_STREQ(c.master_host, d.master_host);
    EXPECT_STREQ(c.address_host, d.address_host);
    EXPECT_STREQ(c.address_path, d.address_path);
    EXPECT_STREQ(c.status_address, d.status_address);
    EXPECT_EQ(c.has_seed, 0);
    // A player limit without a value must not be read as 0, which would be clamped to 1; it counts
    // as absent and gives 32.
    EXPECT_EQ(c.max_players, 32u);
    EXPECT_EQ(c.logging, 1);
    // Logging is on while both log keys have no value, so the path is built from the default
    // folder and the default file name.
    EXPECT_EQ(std::string(c.log_path), std::string(kDefaultLogFolder) + kDefaultLogFileName);
}

// Overlong text is shortened, not rejected: team names keep 9 characters, the server name 31 and
// the game mode 15. Quotes around a value are removed, so they do not use up any of that length.
TEST(Config, StringsAreCut) {
    TempFolder dir;
    Config c = load(dir,
                    "team1name = Blue Lions\nteam2name = \"Red\"\n"
                    "name = 0123456789012345678901234567890123456789\n"
                    "gamemode = 0123456789abcdefghij\n");
    EXPECT_STREQ(c.team_name[0], "Blue Lion");
    EXPECT_STREQ(c.team_name[1], "Red");
    EXPECT_STREQ(c.server_name, "0123456789012345678901234567890");
    EXPECT_STREQ(c.game_mode, "0123456789abcde");
}

// The comparison is case sensitive and covers the whole word, so CTF and ctf2 both select the
// other mode. An unknown word is not an error and does not fall back to the default mode.
TEST(Config, GameModeIsCaptureTheFlagOnlyForExactlyCtf) {
    const std::pair<const char*, int> cases[] = {
        {"ctf", 0}, {"CTF", 1}, {"tc", 1}, {"\"\"", 1}, {"ctf2", 1}, {"capture", 1}};
    TempFolder dir;
    ASSERT_TRUE(dir.enter());
    for (const auto& k : cases) {
        auto s = std::make_unique<Server>();
        s->config = load(dir, std::string("gamemode = ") + k.first + "\n");
        StartParams p;
        start_params_from_config(*s, p);
        EXPECT_EQ(p.mode_flag, k.second) << k.first;
    }
}

TEST(Config, MapNameOpensTheFileUnderVxl) {
    TempFolder dir;
    // The map is looked up by a path relative to the working directory, so the test has to stand
    // in the folder that holds vxl.
    ASSERT_TRUE(dir.enter());
    // The content need not be a real map, since building the start parameters opens the file
    // without judging what is in it.
    dir.write("vxl/hills.vxl", "map bytes");
    auto s = std::make_unique<Server>();
    s->config = load(dir, "map = hills\nplayers = 0\nname = Plain\nregister = 1\n");
    StartParams p;
    start_params_from_config(*s, p);
    // This has to stop the test on failure, because the next line closes the file and must not be
    // given a null pointer.
    ASSERT_NE(p.map_file, nullptr);
    // The start parameters hand over an open file, and whoever receives them has to close it. It
    // is closed here because the second call below replaces the pointer.
    std::fclose(p.map_file);
    EXPECT_STREQ(s->current_map_path, "vxl/hills.vxl");
    EXPECT_EQ(p.max_players, 1u);
    EXPECT_STREQ(p.server_name, "Plain");
    EXPECT_EQ(p.register_server, 1);

    // A map that cannot be opened means: generate one.
    s->config = load(dir, "map = nowhere\n");
    // Server and parameters are reused on purpose: both still hold the first map, so the call has
    // to clear the old file pointer and the old path, not merely leave them unset.
    start_params_from_config(*s, p);
    EXPECT_EQ(p.map_file, nullptr);
    EXPECT_STREQ(s->current_map_path, "");
}

TEST(Config, OwnKeysHaveRangesAndFallBackToTheirDefaults) {
    TempFolder dir;
    Config c = load(dir, "port = 40000\nseed = 0xffffffff\nmasterhost = m.example\nmasterport = 1\n"
                         "addresshost = a.example\naddressport = 8080\naddresspath = /ip\n");
    EXPECT_EQ(c.port, 40000);
    EXPECT_EQ(c.has_seed, 1);
    EXPECT_EQ(c.seed, 0xffffffffu);
    EXPECT_STREQ(c.master_host, "m.example");
    EXPECT_EQ(c.master_port, 1);
    EXPECT_STREQ(c.address_host, "a.example");
    EXPECT_EQ(c.address_port, 8080);
    EXPECT_STREQ(c.address_path, "/ip");

    // These keys do not clamp: port 70000 gives the default 32887, not 65535, and a master port of
    // 0 gives 32886. Text that is not a number is treated the same way, and for the seed it means
    // that none is set.
    c = load(dir, "port = 70000\nseed = soon\nmasterport = 0\naddressport = x\n");
    EXPECT_EQ(c.port, 32887);
    EXPECT_EQ(c.has_seed, 0);
    EXPECT_EQ(c.master_port, 32886);
    EXPECT_EQ(c.address_port, 80);
    // Zero is a valid seed, so has_seed is what tells it apart from no seed; code must not test
    // the seed value itself.
    EXPECT_EQ(load(dir, "seed = 0\n").has_seed, 1);
}

// The loader neither splits nor trims the list: the space after the first comma is still there, so
// whoever uses the setting has to deal with separators and blanks.
TEST(Config, RotationIsTheListAsWrittenCutTo511Characters) {
    TempFolder dir;
    EXPECT_STREQ(load(dir, "").rotation, "");
    EXPECT_STREQ(load(dir, "rotation = hills, arena,desert\n").rotation, "hills, arena,desert");
    EXPECT_EQ(std::strlen(load(dir, ("rotation = " + std::string(600, 'a') + "\n").c_str()).rotation), 511u);
}

TEST(Config, StatusPageKeys) {
    TempFolder dir;
    Config c = load(dir, "statusport = 8080\nstatusaddress = 0.0.0.0\n");
    EXPECT_EQ(c.status_port, 8080);
    EXPECT_STREQ(c.status_address, "0.0.0.0");
    EXPECT_EQ(load(dir, "statusport = 0\n").status_port, 0);  // off
    // Too large, negative and not a number all give the default port, so a mistyped value leaves
    // the page on; only an explicit 0 turns it off.
    for (const char* bad : {"statusport = 65536\n", "statusport = -1\n", "statusport = web\n"})
        EXPECT_EQ(load(dir, bad).status_port, 32888) << bad;
    // A longer address is cut to what the setting holds; binding it then fails loudly.
    c = load(dir, ("statusaddress = " + std::string(100, 'a') + "\n").c_str());
    EXPECT_EQ(std::strlen(c.status_address), 63u);
    c = load(dir, "statuscert = /etc/vxg/cert.pem\nstatuskey = /etc/vxg/key.pem\n");
    EXPECT_STREQ(c.status_cert, "/etc/vxg/cert.pem");
    EXPECT_STREQ(c.status_key, "/etc/vxg/key.pem");
    EXPECT_STREQ(load(dir, "").status_cert, "");
}

// The mode is chosen by exact lower case word, and anything else, even the digit 2, gives flag.
// Numbers out of range return to their default instead of the nearest limit: an aim of 181 gives
// 10, and a speed of 99 gives 110. Zero is accepted for the aim but not for the kick score.
TEST(Config, FairPlayKeys) {
    TempFolder dir;
    struct Case {
        const char* line;
        int Config::*field;
        int expected;
    } cases[] = {
        {"fairplay = off\n", &Config::fairplay_mode, 0},
        {"fairplay = flag\n", &Config::fairplay_mode, 1},
        {"fairplay = refuse\n", &Config::fairplay_mode, 2},
        {"fairplay = kick\n", &Config::fairplay_mode, 3},
        {"fairplay = KICK\n", &Config::fairplay_mode, 1},  // values are exact
        {"fairplay = 2\n", &Config::fairplay_mode, 1},
        {"fairplaykick = 25\n", &Config::fairplay_kick_score, 25},
        {"fairplaykick = 0\n", &Config::fairplay_kick_score, 10},
        {"fairplayaim = 0\n", &Config::fairplay_aim_degrees, 0},
        {"fairplayaim = 181\n", &Config::fairplay_aim_degrees, 10},
        {"fairplaysnap = 150\n", &Config::fairplay_snap_degrees, 150},
        {"fairplayspeed = 99\n", &Config::fairplay_speed_percent, 110},
        {"fairplayspeed = 150\n", &Config::fairplay_speed_percent, 150},
        {"fairplayair = 1500\n", &Config::fairplay_air_ms, 1500},
        {"fairplayair = fast\n", &Config::fairplay_air_ms, 3000},
        {"fairplayreach = 12\n", &Config::fairplay_reach, 12},
        {"fairplayreach = 513\n", &Config::fairplay_reach, 14},
    };
    // The member access c.field binds before the .* operator, so this reads the chosen field from
    // the Config that load returns.
    for (const Case& c : cases) EXPECT_EQ(load(dir, c.line).*c.field, c.expected) << c.line;
}

TEST(Config, ScriptKeys) {
    TempFolder dir;
    // The extra [script.pm] section must not disturb the server keys. The list keeps its blanks as
    // written, including the one before the comma.
    Config c = load(dir, "scripts = welcome, pm , ratio\nscript_memory = 64\n[script.pm]\nx = 1\n");
    EXPECT_STREQ(c.scripts, "welcome, pm , ratio");
    EXPECT_EQ(c.script_memory, 64u);
    EXPECT_STREQ(load(dir, "name = x\n").scripts, "");
    // Both 0 and 1025 lie outside the range and give the default of 16; they are not moved to the
    // nearest limit.
    for (const char* bad : {"script_memory = 0\n", "script_memory = 1025\n", "script_memory = lots\n"})
        EXPECT_EQ(load(dir, bad).script_memory, 16u) << bad;
}

// The choice is stored as 0 for off, 1 for on and 2 for auto, and unlike the fair play words it
// ignores case. The two keys fall back independently, to auto and to 0. The number accepts a 0x
// prefix, so 0x10 is 16.
TEST(Config, FleetKeys) {
    TempFolder dir;
    const struct {
        const char* text;
        int32_t agones;
        int32_t empty;
    } cases[] = {
        {"", 2, 0},
        {"agones = on\nagones_shutdown_empty = 15\n", 1, 15},
        {"agones = OFF\n", 0, 0},
        {"agones = Auto\n", 2, 0},
        {"agones = yes\nagones_shutdown_empty = -1\n", 2, 0},  // not a choice / out of range: defaults
        {"agones = 1\nagones_shutdown_empty = soon\n", 2, 0},
        {"agones_shutdown_empty = 0x10\n", 2, 16},
        {"agones_shutdown_empty = 525601\n", 2, 0},
    };
    for (const auto& c : cases) {
        const Config conf = load(dir, c.text);
        EXPECT_EQ(conf.agones, c.agones) << c.text;
        EXPECT_EQ(conf.agones_shutdown_empty, c.empty) << c.text;
    }
}

// The steps depend on each other, because they share one working directory: folders made or
// removed by one step decide what the next one finds.
TEST(Config, LogPathFromFolderAndName) {
    TempFolder dir;
    ASSERT_TRUE(dir.enter());
    ASSERT_EQ(platform_create_folder("mylogs"), 0);

    // An existing folder, with or without its separator.
    Config c = load(dir, "logging = 1\nlogfolder = mylogs\nlogfilename = a.txt\n");
    EXPECT_EQ(c.logging, 1);
    EXPECT_STREQ(c.log_path, "mylogs/a.txt");
    // The separator is added only when the folder lacks one, so mylogs and mylogs/ lead to the
    // same place. With no file name given, the default name is used.
    c = load(dir, "logging = 1\nlogfolder = mylogs/\n");
    EXPECT_STREQ(c.log_path, "mylogs/vxg_server_log.txt");

    // A missing folder: the default folder is made and used.
    c = load(dir, "logging = 1\nlogfolder = gone/deeper\n");
    EXPECT_EQ(c.logging, 1);
    EXPECT_EQ(std::string(c.log_path), std::string(kDefaultLogFolder) + kDefaultLogFileName);
    EXPECT_TRUE(platform_folder_exists(kDefaultLogFolder));

    // Logging off: no path, no folder made.
    ASSERT_EQ(rmdir(kDefaultLogFolder), 0);
    c = load(dir, "logging = 0\nlogfolder = gone\n");
    EXPECT_STREQ(c.log_path, "");
    EXPECT_FALSE(platform_folder_exists(kDefaultLogFolder));

    // A path that would not fit is not cut to name another file: no log.
    testing::internal::CaptureStderr();
    // The folder exists, so only the length of the name is at fault. Logging then reads back as 0
    // although the file asks for 1, and the reason goes to stderr, which is why the capture starts
    // before the load.
    c = load(dir, "logging = 1\nlogfolder = mylogs\nlogfilename = " + std::string(255, 'n') + "\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("logging is off"), std::string::npos);
    EXPECT_EQ(c.logging, 0);
    EXPECT_STREQ(c.log_path, "");

    // Neither folder can be had: logging is off for the run.
    dir.write("logs", "a file where the default folder would be");
    c = load(dir, "logging = 1\nlogfolder = gone\n");
    EXPECT_EQ(c.logging, 0);
}

}  // namespace
