#pragma once

#include <cstddef>
#include <cstdint>

// The client of the fleet manager's SDK sidecar, a REST service on
// 127.0.0.1. It runs on a helper thread of its own: the game thread hands it
// small fixed records (what the fleet should know of the game) and a frame
// counter, and drains what it learnt (the game server's status, notes for the
// operator) between frames. Neither side ever waits on the other.

// The sidecar's port by default.
constexpr uint16_t kAgonesDefaultPort = 9358;
// Seconds between health pings while the game loop runs.
constexpr double kAgonesHealthSeconds = 2.0;

// What the game thread publishes; the helper sends what changed.
struct AgonesPublished {
    int32_t game_up = 0;   // the game host is up and the map loaded
    int32_t players = 0;   // the players counter
    int32_t capacity = 0;  // its capacity: the player limit
    char map[64] = {};     // label "map", already label-safe
    char mode[8] = {};     // label "mode": ctf or tc
};

// The parts of a GameServer record the server uses.
struct AgonesGameServer {
    char state[24] = {};     // Ready, Allocated, Shutdown, ...
    char address[64] = {};   // the address players reach
    uint16_t port = 0;       // the game port players reach, 0 = none given
    int32_t has_map = 0;     // annotation vxg/map
    char map[64] = {};
    int32_t has_mode = 0;    // annotation vxg/mode
    char mode[16] = {};
};

// What the helper posts to the game thread.
struct AgonesEvent {
    enum Kind : int32_t { Note, GameServer } kind = Note;
    char note[160] = {};  // Note: a line for the console and the log
    AgonesGameServer game_server;
};

struct AgonesLink;

// Starts the helper for the sidecar on 127.0.0.1:port; null when no thread
// could be started (the game runs on without it).
AgonesLink* agones_start(uint16_t port);
// Game thread, every frame: the loop is alive (health pings go out only
// while this moves).
void agones_beat(AgonesLink* link);
// Game thread: hands over what the fleet should know. Never waits: when the
// helper holds the record at that moment, false, and the caller tries again.
bool agones_publish(AgonesLink* link, const AgonesPublished& p);
// Game thread: takes up to `max` events; never waits (0 when the helper
// holds the queue at that moment).
int agones_drain(AgonesLink* link, AgonesEvent* out, int max);
// Ends the helper. With `send_shutdown`, it first tells the sidecar the
// server shuts down (given at most about 2 s). Frees the link.
void agones_stop(AgonesLink* link, bool send_shutdown);

// Reads a GameServer record (the JSON object, or a watch line that wraps it
// as {"result": {...}}); false when it is no JSON object. The game port is
// the one named "game", else the first one listed.
bool agones_parse_game_server(const char* text, size_t length, AgonesGameServer& out);
// A Kubernetes label value made of `text`: letters, digits, '-', '_' and
// '.', others as '-', at most 63 characters, starting and ending with a
// letter or digit ("" when none is left).
void agones_label_value(const char* text, char* out, size_t size);
// The sidecar's port for setting `agones` (0 off, 1 on, 2 auto) and the
// value of AGONES_SDK_HTTP_PORT (null when unset); 0 = do not speak to it.
// `bad_env` is set when the variable is set but no port (the default then).
uint16_t agones_port_for(int32_t setting, const char* env, bool& bad_env);
