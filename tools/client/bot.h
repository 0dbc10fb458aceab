#pragma once

// A bot: one client driven by a frame tick through the phases of a player's
// life on the server. Today it connects, takes the map, joins a team and
// waits for its spawn; in the `playing` phase its brain (bot_play.h) moves,
// fights, and runs any plugged-in behaviour.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/bot_play.h"
#include "client/client.h"

struct BotSettings {
    std::string host = "127.0.0.1";
    uint16_t port = 32887;
    uint32_t checksum = 0;
    int team = -1;               // -1: bots alternate between 0 and 1
    int weapon = 0;
    double connect_timeout = 10.0;  // seconds until the server must answer
    double join_timeout = 60.0;     // seconds from start until the spawn
    // Playing: with `play` the bots move and fight at random; a script drives
    // them by timed actions. Either needs the shared map.
    bool play = false;
    const BotScript* script = nullptr;
    std::shared_ptr<BotMap> map;
    uint32_t seed = 1;
    // Bots 0 .. cheat_count - 1 play as a modified client would (bot_play.h).
    BotCheat cheat = BotCheat::none;
    int cheat_count = 0;
    std::string name_prefix = "bot";  // names are the prefix and the bot's index
};

struct Bot {
    enum class Phase { connecting, loading, joining, playing, failed };

    int index = 0;
    std::unique_ptr<GameClient> client;
    Phase phase = Phase::connecting;
    std::string failure;   // why the bot failed
    double started = 0.0;  // client clock when the bot started
    int team = 0;
    char name[16] = {};
    int own_id = -1;
    bool has_spawn = false;
    Vec3 spawn;
    double map_seconds = 0.0;  // from the connection to the last chunk
    double joined_at = 0.0;    // seconds from start to the spawn
    double map_done_at = 0.0;  // seconds from start to the last chunk
    size_t map_bytes = 0;
    size_t map_compressed = 0;
    size_t map_chunks = 0;
    // Sees every packet before the tick forgets it (behaviours that follow
    // the game hook in here).
    std::function<void(const Received&)> on_packet;
    std::unique_ptr<BotPlay> play;  // set when the bot plays (settings.play or a script)
    int rejoins = 0;      // times it left and connected again (bot_reconnect)
    int map_changes = 0;  // new maps taken while playing
    bool after_map_change = false;  // the current load is a map change's, not the connection's
    double away_until = 0.0;        // client clock of a delayed reconnection; 0: none
    int connect_retries = 0;        // reconnections that got no answer and were tried again
};

const char* bot_phase_name(Bot::Phase p);

// Creates the bot's client and starts its connection. A bot that cannot start
// is returned in the failed phase.
std::unique_ptr<Bot> bot_start(const BotSettings& s, int index);

// One frame: handles what arrived and moves the bot on. Never waits.
void bot_tick(Bot& b, const BotSettings& s);

// Leaves the server (politely with `tell`, else by going silent so that the
// server must time the connection out) and connects again from the same
// local port, at once or after `away` seconds: the bot goes through the map
// transfer and the join anew. Its counts and play statistics carry on. A
// reconnection that gets no answer (a full server) is tried again.
void bot_reconnect(Bot& b, const BotSettings& s, bool tell, double away = 0.0);

// True once the bot has nothing more to wait for (playing or failed).
inline bool bot_settled(const Bot& b) { return b.phase == Bot::Phase::playing || b.phase == Bot::Phase::failed; }

// One line about the bot: what it received and where it spawned.
std::string bot_report(const Bot& b);
