#pragma once

#include <cstdint>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

struct Server;

// Link to the master server list.
struct Master {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
};

void master_pump(Server& s);
