#pragma once

#include <cstddef>
#include <cstdint>

struct Server;
struct AgonesLink;
struct AgonesGameServer;

// The server as one of a fleet: what the game thread keeps of its talk with
// the fleet manager's sidecar (see agones.h).
struct Fleet {
    AgonesLink* link = nullptr;  // null: not in a fleet
    uint16_t sidecar_port = 0;
    double next_publish = 0.0;   // server clock
    int32_t send_shutdown = 0;   // the server ends by quit or when empty: tell the sidecar
    char state[24] = {};         // the game server's last known state
    int32_t allocated = 0;
    // The allocation's annotations last acted upon, so a later status with
    // the same ones schedules nothing again.
    char acted_map[64] = {};
    char acted_mode[16] = {};
    int64_t empty_since = 0;     // calendar second since which an allocated server is empty, 0 = not
    // Where players reach the server, from the game server's status.
    char public_address[64] = {};
    uint16_t public_port = 0;
};

// Seconds between two hand-overs to the sidecar's helper.
constexpr double kFleetPublishInterval = 0.25;

// Start-up, once the game host is up and the map loaded: starts the helper
// when setting "agones" and AGONES_SDK_HTTP_PORT ask for it.
void fleet_start(Server& s);
bool fleet_active(const Server& s);
// Game thread, once per frame (t: calendar second).
void fleet_frame(Server& s, int64_t t);
// Shut-down: ends the helper, telling the sidecar when send_shutdown is set.
void fleet_stop(Server& s);

// An allocated server empty since `empty_since` (0: not empty) shuts down
// after `minutes` (0: never).
bool fleet_empty_expired(int64_t empty_since, int64_t now, int32_t minutes);
// The map file an allocation's "vxg/map" names: a name of letters, digits,
// '-', '_' and '.' (not starting with '.') in vxl/. -1 for anything else,
// which could reach outside the map folder.
int fleet_map_path(const char* name, char* out, size_t size);
// Applies one game server status from the sidecar (allocation, address).
void fleet_take_game_server(Server& s, const AgonesGameServer& gs, int64_t t);
