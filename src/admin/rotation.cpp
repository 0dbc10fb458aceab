/*
 * Keeps the maps to be played in turn and applies the settings file that may lie beside a map.
 * rotation_parse builds the list from the configured text, and rotation_next and rotation_advance
 * step through it, wrapping at the end. The shared position is index, which is -1 while no listed
 * map is known to be running. apply_map_settings first saves the configured values, then uses that
 * copy to keep one map's settings from carrying over to the next.
 */
#include "admin/rotation.h"

#include <cstdio>
#include <cstring>

#include "admin/admin.h"
#include "core/server.h"
#include "core/texts.h"

namespace {

constexpr int kTextNoSuchMap = 180;
constexpr int kTextMapSettingsUnreadable = 181;

bool map_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

void map_path(const char* name, char (&out)[260]) { std::snprintf(out, sizeof out, "vxl/%s.vxl", name); }

int find(const Rotation& r, const char* name) {
    for (int i = 0; i < r.count; ++i)
        if (std::strcmp(r.names[i], name) == 0) return i;
    return -1;
}

}  // namespace

bool map_name_valid(const char* name) {
    const size_t n = std::strlen(name);
    // map_char lets no slash through and a leading dot is refused, so a valid name stands for a
    // file directly in vxl/.
    if (n == 0 || n >= kMapNameSize || name[0] == '.') return false;
    for (size_t i = 0; i < n; ++i)
        if (!map_char(name[i])) return false;
    return true;
}

bool map_available(const char* name) {
    if (!map_name_valid(name)) return false;
    char path[260];
    map_path(name, path);
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

void rotation_parse(Server& s) {
    Rotation& r = s.admin.rotation;
    r.count = 0;
    r.index = -1;
    const char* p = s.config.rotation;
    while (*p != '\0') {
        const char* end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        const char* a = p;
        const char* b = end;
        while (a < b && (*a == ' ' || *a == '\t')) ++a;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t')) --b;
        char name[kMapNameSize] = {};
        // The length after trimming; an empty item, as in "a,,b", gives 0 and is passed over
        // without a message.
        const size_t n = static_cast<size_t>(b - a);
        if (n > 0 && n < sizeof name) std::memcpy(name, a, n);
        if (n > 0 && (n >= sizeof name || !map_name_valid(name))) {
            // A name too long for the buffer was never copied, so "?" is shown in its place.
            show_text(s, kTextNoSuchMap, n < sizeof name ? name : "?");
        } else if (n > 0 && r.count < kMaxRotationMaps) {
            // The whole zero-filled buffer is copied, terminator included. Valid names beyond
            // kMaxRotationMaps are left out without a message.
            std::memcpy(r.names[r.count++], name, sizeof name);
        }
        // At the end of the text p stays on the terminator, which stops the loop.
        p = *end == ',' ? end + 1 : end;
    }
    for (int i = 0; i < r.count; ++i) {
        char path[260];
        map_path(r.names[i], path);
        // If the running map is not listed, index stays -1 and the rotation begins with the first
        // entry.
        if (std::strcmp(path, s.current_map_path) == 0) r.index = i;
    }
}

const char* rotation_next(const Server& s) {
    const Rotation& r = s.admin.rotation;
    if (r.count == 0) return nullptr;
    // With three maps, index 2 gives 3 % 3 = 0, the first again; index -1 gives 0 as well. The
    // empty list must be ruled out first, as % 0 is undefined.
    return r.names[(r.index + 1) % r.count];
}

int rotation_advance(Server& s) {
    Rotation& r = s.admin.rotation;
    if (r.count == 0) return -1;
    const int next = (r.index + 1) % r.count;
    char path[260];
    map_path(r.names[next], path);
    r.index = next;  // a missing file is passed over next time, not retried forever
    return schedule_map_change(s, path, -1);
}

void rotation_note_map(Server& s, const char* name) {
    const int i = find(s.admin.rotation, name);
    // A map outside the rotation leaves index alone, so the rotation later goes on from where it
    // stood.
    if (i >= 0) s.admin.rotation.index = i;
}

void rotation_round_won(Server& s) {
    if (s.admin.rotation.count > 0) rotation_advance(s);
}

void apply_map_settings(Server& s, int& mode) {
    Rotation& r = s.admin.rotation;
    Config& c = s.config;
    // The copy is taken once, before any map file has changed the config. Later changes made
    // directly to these fields of c are lost at the next restore.
    if (r.base_taken == 0) {
        std::memcpy(r.fog, c.fog, sizeof r.fog);
        std::memcpy(r.team_colour, c.team_colour, sizeof r.team_colour);
        std::memcpy(r.team_name, c.team_name, sizeof r.team_name);
        r.cap_limit = c.cap_limit;
        r.mode = mode;
        r.base_taken = 1;
    }
    char path[260] = {};
    const size_t n = std::strlen(s.current_map_path);
    // "vxl/a.vxl" becomes "vxl/a.ini"; the 5 bytes copied include the terminator. Any other kind
    // of path leaves path empty, which means no settings file.
    if (n > 4 && n < sizeof path && std::strcmp(s.current_map_path + n - 4, ".vxl") == 0) {
        std::memcpy(path, s.current_map_path, n - 4);
        std::memcpy(path + n - 4, ".ini", 5);
    }
    bool has_file = false;
    if (path[0] != '\0') {
        std::FILE* f = std::fopen(path, "rb");
        has_file = f != nullptr;
        if (f != nullptr) std::fclose(f);
    }
    // Restoring comes before loading, so values that the new file does not set come from the
    // config and not from the previous map. It is also needed when this map has no file but the
    // last one had.
    if (has_file || r.settings_applied != 0) {
        std::memcpy(c.fog, r.fog, sizeof r.fog);
        std::memcpy(c.team_colour, r.team_colour, sizeof r.team_colour);
        std::memcpy(c.team_name, r.team_name, sizeof r.team_name);
        c.cap_limit = r.cap_limit;
        mode = r.mode;
    }
    r.settings_applied = 0;
    if (has_file) {
        if (load_map_settings(c, mode, path) < 0) show_text(s, kTextMapSettingsUnreadable, path);
        // Set even if loading failed, so the next call restores the configured values in that case
        // too.
        r.settings_applied = 1;
    }
    // Must come last, once c.cap_limit has been restored or loaded.
    s.game.cap_limit = c.cap_limit;
}
