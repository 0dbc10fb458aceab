/*
 * Ties the game server to the fleet manager's sidecar from the game thread, with all its state in
 * s.fleet. fleet_start opens the link; without one, fleet_frame and fleet_stop return at once.
 * Each frame then signals life, publishes map, mode and player counts when due, and drains what
 * the helper learnt. Game server statuses go through fleet_take_game_server, which records the
 * allocation and may schedule a map change from its annotations. Once allocated, a server left
 * empty long enough asks for its own stop, and fleet_stop passes that on to the sidecar.
 */
#include "fleet/fleet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "core/server.h"
#include "core/texts.h"
#include "fleet/agones.h"

namespace {

// Bounds the work and the stack array of one frame; events beyond it are left for the next frames.
constexpr int kDrainPerFrame = 8;

void note(Server& s, const char* text) { console_print(s, text); }

// "vxl/hills.vxl" -> "hills": the label names the map, not its file.
void map_label(const char* path, char* out, size_t size) {
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    char name[64];
    size_t n = std::strlen(base);
    if (n >= sizeof name) n = sizeof name - 1;
    std::memcpy(name, base, n);
    name[n] = 0;
    // "hills.vxl" has 9 characters, so the comparison starts at index 5 and leaves "hills". A name
    // that is only ".vxl" is kept, as cutting it would leave nothing.
    if (n > 4 && std::strcmp(name + n - 4, ".vxl") == 0) name[n - 4] = 0;
    agones_label_value(name, out, size);
}

// Hands over the full current record each time, changed or not. The next due time moves only when
// the helper took it, so a refused record is rebuilt with fresh values.
void publish(Server& s) {
    AgonesPublished p;
    p.game_up = 1;
    p.players = s.net.player_count;
    p.capacity = static_cast<int32_t>(s.net.max_players);
    map_label(s.current_map_path, p.map, sizeof p.map);
    std::snprintf(p.mode, sizeof p.mode, "%s", s.game.game_mode == 0 ? "ctf" : "tc");
    // Held by the helper at this moment: the next frame tries again.
    if (agones_publish(s.fleet.link, p)) s.fleet.next_publish = s.clock.server_clock + kFleetPublishInterval;
}

// The allocation's annotations: that map and mode, scheduled as the
// console's map command does.
void act_on_annotations(Server& s, const AgonesGameServer& gs) {
    Fleet& f = s.fleet;
    // A missing annotation counts as empty text, which equals the initial acted_map and
    // acted_mode, so a status without annotations does nothing.
    const char* map = gs.has_map ? gs.map : "";
    const char* mode = gs.has_mode ? gs.mode : "";
    if (std::strcmp(map, f.acted_map) == 0 && std::strcmp(mode, f.acted_mode) == 0) return;
    // Remembered before the values are checked, so a bad annotation is reported once and not again
    // with each repeated status.
    std::snprintf(f.acted_map, sizeof f.acted_map, "%s", map);
    std::snprintf(f.acted_mode, sizeof f.acted_mode, "%s", mode);
    if (map[0] == 0 && mode[0] == 0) return;

    // -1 stands for no valid mode asked for; below it decides whether a request without a usable
    // map still has something to do.
    int mode_flag = -1;
    char line[160];
    if (mode[0] != 0) {
        if (std::strcmp(mode, "ctf") == 0) mode_flag = 0;
        else if (std::strcmp(mode, "tc") == 0) mode_flag = 1;
        else {
            std::snprintf(line, sizeof line, "Agones: annotation vxg/mode \"%.16s\" is neither ctf nor tc; ignored", mode);
            note(s, line);
        }
    }
    char path[sizeof s.current_map_path];
    if (map[0] != 0) {
        if (fleet_map_path(map, path, sizeof path) != 0) {
            std::snprintf(line, sizeof line, "Agones: annotation vxg/map \"%.63s\" names no map in vxl/; ignored", map);
            note(s, line);
            // A bad map name does not cancel a valid mode: that mode is then scheduled on the
            // current map.
            if (mode_flag < 0) return;
            std::snprintf(path, sizeof path, "%s", s.current_map_path);
        }
    } else {
        if (mode_flag < 0) return;
        std::snprintf(path, sizeof path, "%s", s.current_map_path);  // a new mode on the current map
    }
    std::snprintf(line, sizeof line, "Agones: allocated with map %.63s, mode %s", path,
                  mode_flag < 0 ? (s.game.game_mode == 0 ? "ctf" : "tc") : mode);
    note(s, line);
    schedule_map_change(s, path, mode_flag);
}

}  // namespace

// The product is taken in 64 bits so large minute settings cannot overflow. With 5 minutes and
// empty_since 1000, it is false at 1299 and true from 1300.
bool fleet_empty_expired(int64_t empty_since, int64_t now, int32_t minutes) {
    return minutes > 0 && empty_since > 0 && now - empty_since >= static_cast<int64_t>(minutes) * 60;
}

// Takes the name without its extension: "hills" gives "vxl/hills.vxl". Only the spelling is
// checked, not whether the file exists.
int fleet_map_path(const char* name, char* out, size_t size) {
    const size_t n = std::strlen(name);
    if (n == 0 || n > 63 || name[0] == '.') return -1;
    for (const char* p = name; *p != 0; ++p) {
        const char c = *p;
        const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        if (!fine) return -1;
    }
    // snprintf returns the length it wanted to write, so a path cut short by a small buffer is
    // refused.
    const int w = std::snprintf(out, size, "vxl/%s.vxl", name);
    return w > 0 && static_cast<size_t>(w) < size ? 0 : -1;
}

void fleet_start(Server& s) {
    bool bad_env = false;
    const char* env = std::getenv("AGONES_SDK_HTTP_PORT");
    const uint16_t port = agones_port_for(s.config.agones, env, bad_env);
    if (port == 0) return;
    char line[160];
    if (bad_env) {
        std::snprintf(line, sizeof line, "Agones: AGONES_SDK_HTTP_PORT \"%.32s\" is no port; using %u", env,
                      static_cast<unsigned>(port));
        note(s, line);
    }
    s.fleet.link = agones_start(port);
    s.fleet.sidecar_port = port;
    // Due at once, so the first frame publishes without waiting for the interval.
    s.fleet.next_publish = 0.0;
    std::snprintf(line, sizeof line, "Agones: speaking to the SDK sidecar on 127.0.0.1:%u", static_cast<unsigned>(port));
    note(s, line);
}

bool fleet_active(const Server& s) { return s.fleet.link != nullptr; }

void fleet_take_game_server(Server& s, const AgonesGameServer& gs, int64_t t) {
    Fleet& f = s.fleet;
    // A status without a state keeps the last known one, and the allocation test below reads that
    // kept value.
    if (gs.state[0] != 0) std::snprintf(f.state, sizeof f.state, "%s", gs.state);
    if (gs.address[0] != 0 && gs.port != 0 &&
        (std::strcmp(gs.address, f.public_address) != 0 || gs.port != f.public_port)) {
        std::snprintf(f.public_address, sizeof f.public_address, "%s", gs.address);
        f.public_port = gs.port;
        char line[128];
        std::snprintf(line, sizeof line, "Agones: players reach this server at %s port %u", f.public_address,
                      static_cast<unsigned>(f.public_port));
        note(s, line);
    }
    const bool allocated = std::strcmp(f.state, "Allocated") == 0;
    // Runs on the first allocated status only, as nothing here clears the flag again. The empty
    // time starts now if nobody is on, so a server that no player ever joins can expire too.
    if (allocated && !f.allocated) {
        f.allocated = 1;
        f.empty_since = s.net.player_count == 0 ? t : 0;
        note(s, "Agones: the game server is allocated");
    }
    // Annotations count only on an allocated server (a later allocation may
    // bring new ones).
    if (allocated) act_on_annotations(s, gs);
}

void fleet_frame(Server& s, int64_t t) {
    Fleet& f = s.fleet;
    if (f.link == nullptr) return;
    agones_beat(f.link);
    if (s.clock.server_clock >= f.next_publish) publish(s);

    AgonesEvent events[kDrainPerFrame];
    const int n = agones_drain(f.link, events, kDrainPerFrame);
    for (int i = 0; i < n; ++i) {
        if (events[i].kind == AgonesEvent::Note) note(s, events[i].note);
        else fleet_take_game_server(s, events[i].game_server, t);
    }

    // Waiting empty before an allocation is normal for a fleet server, so that time does not
    // count.
    if (!f.allocated) return;
    if (s.net.player_count > 0) f.empty_since = 0;
    else if (f.empty_since == 0) f.empty_since = t;
    // Testing send_shutdown first keeps the note and the stop request from repeating in later
    // frames.
    if (f.send_shutdown == 0 && fleet_empty_expired(f.empty_since, t, s.config.agones_shutdown_empty)) {
        char line[128];
        std::snprintf(line, sizeof line, "Agones: empty for %d minutes since the allocation; shutting down",
                      s.config.agones_shutdown_empty);
        note(s, line);
        f.send_shutdown = 1;
        s.stop_requested = 1;
    }
}

void fleet_stop(Server& s) {
    if (s.fleet.link == nullptr) return;
    agones_stop(s.fleet.link, s.fleet.send_shutdown != 0);
    // agones_stop has freed the link; clearing the pointer makes a second stop or a late frame do
    // nothing.
    s.fleet.link = nullptr;
}
