#pragma once

#include <cstdint>

#include "admin/admin.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"
#include "game/game.h"
#include "master/master.h"
#include "net/net.h"
#include "world/world.h"

// Everything the running server owns. The program holds one instance; tests
// build their own.
struct Server {
    Config config;
    Texts texts;
    Log log;
    Clock clock;
    World world;
    Game game;
    Net net;
    Admin admin;
    Master master;

    int32_t embedded = 0;
    char current_map_path[260] = {};
    int64_t last_second = 0;        // calendar second seen by the last frame
    int64_t scheduled_reload = 0;   // calendar second of a map reload, 0 = none
};

// The instance behind the exported entry points.
Server& the_server();
