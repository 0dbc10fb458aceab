#pragma once

#include <cstddef>
#include <cstdint>

struct Server;

// Maps played in turn (setting rotation) and a map's own settings file.

constexpr int kMaxRotationMaps = 32;
constexpr size_t kMapNameSize = 64;

struct Rotation {
    char names[kMaxRotationMaps][kMapNameSize] = {};
    int32_t count = 0;
    int32_t index = -1;  // the list's map playing now; -1: none of them

    // The server's own map settings, put back before each map's file is
    // applied, so that keys a file lacks are the server's and not the last map's.
    int32_t base_taken = 0;
    int32_t settings_applied = 0;  // the map playing now had a settings file
    uint8_t fog[3] = {};
    uint8_t team_colour[2][3] = {};
    char team_name[2][10] = {};
    int32_t cap_limit = 3;
    int32_t mode = 0;
};

// A plain file name under vxl/: letters, digits, '_', '-' and '.', not
// starting with '.', so that no name reaches outside the folder.
bool map_name_valid(const char* name);
// vxl/<name>.vxl opens.
bool map_available(const char* name);

// Reads the rotation setting (names that are not plain are left out, and
// said); the map playing now, when listed, is where the rotation stands.
void rotation_parse(Server& s);
// The next map's name, or nullptr without a rotation.
const char* rotation_next(const Server& s);
// Schedules the next map as the console's map does; -1 without a rotation or
// when its file does not open.
int rotation_advance(Server& s);
// A map chosen otherwise (a vote): the rotation goes on after it.
void rotation_note_map(Server& s, const char* name);
// A round was won: the rotation's next map, when there is a rotation.
void rotation_round_won(Server& s);
// At a map load (start-up and every reload): the server's settings again
// when the map before or this one has a settings file, then this map's
// file. `mode` is the game mode to play and may be changed by the file.
void apply_map_settings(Server& s, int& mode);
