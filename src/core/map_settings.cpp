/*
 * Overlays one ini file on a configuration and game mode that the caller has already filled, so an
 * absent key leaves the earlier value in place. A result of 1 means the file could not be opened
 * and nothing changed, and 0 means it was applied.
 */
#include <iniparser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/config_read.h"

// A map's own settings file, read with the rules of server_config.ini. Kept
// apart from the start-up's configuration code, which needs the whole server.

int load_map_settings(Config& c, int& mode, const char* path) {
    // The probe tells a file that cannot be opened (1) from one that iniparser cannot load (-1).
    std::FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) return 1;
    std::fclose(probe);
    dictionary* d = iniparser_load(path);
    if (d == nullptr) return -1;
    int result = 0;
    // An unknown mode makes the result -1, but the remaining keys are still read and applied.
    if (const char* m = get_text_value(d, "server:gamemode", nullptr)) {
        if (std::strcmp(m, "ctf") == 0) mode = 0;
        else if (std::strcmp(m, "tc") == 0) mode = 1;
        else result = -1;  // said, and the mode stays
    }
    if (iniparser_find_entry(d, "server:caplimit"))
        c.cap_limit = static_cast<int32_t>(clamp_wide(get_wide(d, "server:caplimit", 3), 1, 63));
    static const char* const kFog[3] = {"server:bfog", "server:gfog", "server:rfog"};
    static const char* const kTeam[2][3] = {{"server:bteam1", "server:gteam1", "server:rteam1"},
                                            {"server:bteam2", "server:gteam2", "server:rteam2"}};
    for (int i = 0; i < 3; ++i) {
        // Only the low byte is kept, so 300 becomes 44 instead of being limited to 255.
        if (iniparser_find_entry(d, kFog[i])) c.fog[i] = static_cast<uint8_t>(get_wide(d, kFog[i], 0) & 0xFF);
        for (int t = 0; t < 2; ++t)
            if (iniparser_find_entry(d, kTeam[t][i]))
                c.team_colour[t][i] = static_cast<uint8_t>(get_wide(d, kTeam[t][i], 0) & 0xFF);
    }
    static const char* const kNames[2] = {"server:team1name", "server:team2name"};
    for (int t = 0; t < 2; ++t)
        if (const char* n = get_text_value(d, kNames[t], nullptr)) copy_cut(c.team_name[t], 9, n);
    iniparser_freedict(d);
    return result;
}

