#pragma once

#include <cstdint>
#include <memory>

struct Server;
struct StatusHub;
struct StatusSnapshot;

// The operator's status page: an HTTP server on its own thread that serves
// "/" (the page), "/status.json", "/metrics" and "/map.png". The game thread
// only publishes: a finished snapshot a few times a second and, at most every
// map_interval seconds, a copy of the map's column tops, a slice per frame.
struct StatusState {
    StatusHub* hub = nullptr;  // null: no status page
    double publish_interval = 0.25;  // server-clock seconds between snapshots
    double map_interval = 10.0;      // server-clock seconds between map copies
    bool any_port = false;           // tests: listen on a port the OS picks
    int bound_port = 0;              // the port listened on, 0 = none
};

// Start-up: with "server:statusport" 0 nothing is opened and 0 is returned.
// Otherwise opens the publisher and the HTTP server; -1 when it cannot
// listen (the game runs on without a status page).
int status_start(Server& s, const char* server_name);
// The publisher alone, without HTTP (benchmarks and tests).
void status_open(Server& s, const char* server_name);
// Game thread, once per frame, after the frame's steps.
void status_frame(Server& s);
// Shut-down: closes every connection, stops the HTTP thread and frees
// everything, without waiting for any client.
void status_stop(Server& s);

// The latest published snapshot (null before the first).
std::shared_ptr<const StatusSnapshot> status_latest(const Server& s);
