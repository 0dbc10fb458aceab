#include "core/startup.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/entry.h"
#include "core/main_loop.h"
#include "admin/operators.h"
#include "admin/rotation.h"
#include "core/server.h"
#include "core/texts.h"
#include "net/chunk_compressor.h"
#include "net/game_host.h"
#include "net/map_transfer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/ipv4.h"
#include "platform/ports.h"
#include "platform/signals.h"
#include "script/server_services.h"

namespace {

constexpr const char* kGeneratedMap = "vxl/lastgen.vxl";
constexpr const char* kClientFile = "client.exe";
constexpr uint32_t kMasterConnectData = 28;

// Generates a map, saves it as vxl/lastgen.vxl and opens that for loading.
// When the save fails the generated map stays in memory as it is, rather
// than loading whatever older file may lie there.
std::FILE* generate_map(Server& s, uint32_t seed) {
    show_text(s, 24);
    map_generate(s.world, seed);
    std::snprintf(s.current_map_path, sizeof s.current_map_path, "%s", kGeneratedMap);
    if (platform_create_folder("vxl") != 0 || map_save(s.world, kGeneratedMap) == 0) {
        std::fprintf(stderr, "could not save the generated map as %s; playing it unsaved\n", kGeneratedMap);
        return nullptr;
    }
    return std::fopen(kGeneratedMap, "rb");
}

}  // namespace

Server& the_server() {
    static Server* server = new Server();  // lives for the whole process
    return *server;
}

void global_reset(Server& s) {
    for (Player& p : s.game.players) {
        p.team = -1;
        p.score = 0;
        // Back to not joined means not alive either: a slot on no team must
        // not build, move or be hit until it joins the new round.
        p.alive = 0;
    }
    edit_window_reset(s.world);
    s.game.grenade_count = 0;
    s.admin.vote_deadline = 0;
    s.admin.vote_target = -1;
    s.admin.vote_map[0] = '\0';
    s.admin.voter_count = 0;
    s.scheduled_reload = 0;
    s.scheduled_mode = -1;
}

int client_image_checksum(const char* path, uint32_t& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    long long size = platform_file_size(f);
    if (size < 0 || static_cast<unsigned long long>(size) > SIZE_MAX / 2) {
        std::fclose(f);
        return -2;
    }
    size_t n = static_cast<size_t>(size);
    void* data = std::malloc(n > 0 ? n : 1);
    if (data == nullptr) {
        std::fclose(f);
        return -2;
    }
    size_t got = n > 0 ? std::fread(data, 1, n, f) : 0;
    std::fclose(f);
    if (got < n) {
        std::free(data);
        return -2;
    }
    ENetBuffer buffer;
    buffer.data = data;
    buffer.dataLength = n;
    out = enet_crc32(&buffer, 1);
    std::free(data);
    return 0;
}

int start_server(Server& s, const StartParams& p) {
    int64_t now = clock_calendar(s.clock);
    uint32_t seed = s.config.has_seed ? s.config.seed : static_cast<uint32_t>(now);
    rng_seed(s.world.rng, seed);

    for (Player& pl : s.game.players) pl.in_use = 0;

    if (!s.edit_window_up) {
        if (!edit_window_allocate(s.world)) {
            if (p.map_file != nullptr) std::fclose(p.map_file);
            return -1;
        }
        s.edit_window_up = 1;
    }
    global_reset(s);

    std::FILE* map_file = p.map_file;
    if (map_file == nullptr) map_file = generate_map(s, seed);
    if (map_read_file(s.world, map_file) < 0) {
        // Not a valid map: the map in memory is unchanged; play a new one.
        show_text(s, kTextMapRefused, s.current_map_path);
        map_read_file(s.world, generate_map(s, seed));
    }
    map_index_columns(s.world);

    clock_start(s.clock);
    s.game.next_world_update_time = s.clock.server_clock + 0.1;

    world_init(s.world);

    int mode = p.mode_flag;
    apply_map_settings(s, mode);  // the first map's settings file too
    install_mode_hooks(s.game, mode);
    s.game.hooks.on_reset(s);

    s.net.player_count = 0;
    s.net.count_changed = 0;
    s.last_second = clock_calendar(s.clock);
    s.net.last_kicked_address = 0;

    if (!s.enet_up) {
        if (enet_initialize() != 0) return -2;
        s.enet_up = 1;
    }

    // Scripts read their sections of the configuration file after the
    // folder changes, at start-up and at every reload.
    script_remember_config(s.scripts, kConfigFile);

    char folder[sizeof s.program_folder];
    if (s.program_folder[0] != 0) std::memcpy(folder, s.program_folder, sizeof folder);
    else if (platform_program_folder(folder, sizeof folder) != 0) return -1;
    if (platform_change_folder(folder) != 0) return -1;
    operators_load(s);

    switch (client_image_checksum(kClientFile, s.net.client_checksum)) {
    case 0: break;
    case -1:
        show_text(s, 92);
        console_wait_key(s.console);
        return -4;
    default:
        show_text(s, 11);
        console_wait_key(s.console);
        return -4;
    }

    uint32_t max_players = p.max_players > 32 ? 32 : (p.max_players == 0 ? 1 : p.max_players);
    s.net.max_players = max_players;
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = s.config.port;
    s.net.host = enet_host_create(&address, max_players, 1, 0, 0);
    if (s.net.host == nullptr) {
        show_text(s, 19);
        // Say which port, so that of several servers on one machine the
        // operator sees which one's setting clashes.
        char line[128];
        if (platform_udp_port_taken(s.config.port))
            std::snprintf(line, sizeof line, "UDP port %u (setting port) is taken by another program; the server ends.",
                          static_cast<unsigned>(s.config.port));
        else
            std::snprintf(line, sizeof line, "The game host cannot open UDP port %u (setting port); the server ends.",
                          static_cast<unsigned>(s.config.port));
        console_print(s, line);
        console_wait_key(s.console);
        return -3;
    }
    limit_game_host(s.net.host);
    enet_host_compress_with_range_coder(s.net.host);
    use_chunk_aware_compressor(s.net.host);
    map_transfer_start_worker(s);  // without it, joins compress in the frame
    show_text(s, 83);
    fleet_start(s);  // game host up, map loaded: the fleet may hand players over

    if (p.register_server) {
        show_text(s, 9);
        if (master_open(s, s.config.master_host, s.config.master_port, kMasterConnectData) != 0) {
            show_text(s, 18);
        } else {
            show_text(s, 68);
            if (master_send_registration(s, max_players, p.server_name) != 0) {
                show_text(s, 21);
                console_wait_key(s.console);
                return -1;
            }
            show_text(s, 69);
        }
        show_text(s, 14);
        show_text(s, 48);
    }

    if (fleet_active(s)) {
        // Behind the fleet's address translation an address service sees the
        // node's outgoing address, not the one players reach.
        console_print(s, "Agones: the public address and port come from the game server's status");
    } else {
        show_text(s, 76);
        char answer[512];
        uint32_t public_address = 0;
        if (query_public_address(s, answer, sizeof answer) != 0 || public_address_value(answer, public_address) != 0)
            show_text(s, 47);
        else
            show_text(s, 73, static_cast<unsigned>(public_address));
    }
    status_start(s, p.server_name);  // without it the game runs on
    // scripts/<name>.lua below the server's folder (the working directory by now).
    script_bind_server(s);  // the services, for the scripts' top levels
    script_start(s.scripts, s.config.scripts, s.config.script_memory);
    script_bind_server(s);  // and the hooks, when a script is loaded
    return 0;
}

int init_server(Server& s, int embedded) {
    s.embedded = embedded;
    if (!embedded) {
        // Our own process: lines reach a pipe or file as they are printed,
        // and SIGINT/SIGTERM end the run like "quit".
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        platform_install_signal_handlers();
    }
    console_open(s.console);
    load_config(s);
    if (s.config.logging == 1) {
        log_open(s.log, s.config.log_path);
        s.log_up = 1;
    }
    load_language(s.texts, "VxgLang", static_cast<uint8_t>(s.config.language));
    if (s.config.file_unreadable) {
        if (s.config.file_error_line > 0) show_text(s, kTextConfigUnreadableAtLine, kConfigFile, s.config.file_error_line);
        else show_text(s, kTextConfigUnreadable, kConfigFile);
    }
    if (s.config.interactive == 1) {
        if (setup_interactive(s) < 0) return -2;
    } else {
        if (setup_from_config(s) < 0) return -1;
    }
    return 0;
}

void deinit_server(Server& s) {
    console_keys_end(s.console);
    script_unbind_server(s);
    script_unload_all(s.scripts);
    fleet_stop(s);
    status_stop(s);
    if (s.edit_window_up) {
        edit_window_release(s.world);
        s.edit_window_up = 0;
    }
    free_language(s.texts);
    if (s.master.host != nullptr) master_close(s);
    map_transfer_release(s);
    if (s.net.host != nullptr) {
        enet_host_destroy(s.net.host);
        s.net.host = nullptr;
    }
    if (s.enet_up) {
        enet_deinitialize();
        s.enet_up = 0;
    }
    if (s.log_up) {
        log_close(s.log);
        s.log_up = 0;
    }
}

extern "C" {

int init_vxg_server(int embedded) { return init_server(the_server(), embedded); }

int run_vxg_server(void) {
    Server& s = the_server();
    run_main_loop(s);
    if (s.embedded == 0) deinit_server(s);
    return 0;
}

void deinit_server(void) { deinit_server(the_server()); }

int vxg_server(int embedded) {
    int r = init_vxg_server(embedded);
    if (r != 0) return r;
    return run_vxg_server();
}

}  // extern "C"
