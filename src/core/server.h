#pragma once

#include <cstdint>
#include <memory>

#include "admin/admin.h"
#include "admin/status_server.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/console_output.h"
#include "core/frame_stats.h"
#include "core/log.h"
#include "core/texts.h"
#include "fairplay/fairplay.h"
#include "fleet/fleet.h"
#include "game/game.h"
#include "game/outbox.h"
#include "master/master.h"
#include "net/net.h"
#include "platform/console.h"
#include "script/script_host.h"
#include "world/world.h"

// Everything the running server owns. The program holds one instance; tests
// build their own.
struct Server {
    Config config;
    Texts texts;
    Log log;
    ConsoleOutput out;
    Clock clock;
    World world;
    Game game;
    Outbox outbox{.deliver = &deliver_statement};  // the network layer delivers what the game says
    Net net;
    Admin admin;
    Master master;
    FrameStats stats;
    StatusState status;
    FairPlay fairplay;
    ScriptHost scripts;
    // What the scripts may do to the game, and their hooks on its decision
    // points (script/server_services.cpp).
    std::unique_ptr<ScriptServices> script_services;
    EventListener script_listener;
    Fleet fleet;

    Console console;

    int32_t embedded = 0;
    char current_map_path[260] = {};
    int64_t last_second = 0;        // calendar second seen by the last frame
    int64_t scheduled_reload = 0;   // calendar second of a map reload, 0 = none
    int32_t scheduled_mode = -1;    // game mode the scheduled reload switches to, -1 = the same
    bool store_full_told = false;   // the operator knows the map's store is full (until the next map)
    int64_t next_count_report = 0;  // calendar second after which a count report may go
    int32_t stop_requested = 0;     // the server itself decided to end (the main loop stops)

    // What start-up acquired, so that shut-down releases exactly that.
    int32_t enet_up = 0;
    int32_t edit_window_up = 0;
    int32_t log_up = 0;

    // Empty: the folder of the program file. Tests point it elsewhere.
    char program_folder[260] = {};
};

// The instance behind the exported entry points.
Server& the_server();
