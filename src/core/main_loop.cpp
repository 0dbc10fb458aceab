#include "core/main_loop.h"

#include <cmath>
#include <cstdio>

#include "admin/operators.h"
#include "admin/rotation.h"
#include "core/server.h"
#include "core/startup.h"
#include "core/texts.h"
#include "fairplay/fairplay.h"
#include "game/events.h"
#include "game/world_update.h"
#include "net/map_transfer.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace {

// The scheduled map reload, tried once per calendar second.
void reload_map(Server& s) {
    std::FILE* f = std::fopen(s.current_map_path, "rb");
    if (f == nullptr) {
        show_text(s, 20);  // the schedule stays: tried again next second
        return;
    }
    if (map_read_file(s.world, f) < 0) {
        // Not a valid map: keep playing the current one and end the schedule.
        show_text(s, kTextMapRefused, s.current_map_path);
        s.scheduled_reload = 0;
        s.scheduled_mode = -1;
        return;
    }
    map_index_columns(s.world);
    world_init(s.world);
    // The map's settings file may change the mode; an allocation asking for
    // a mode with its map has the last word.
    int mode = s.game.game_mode;
    apply_map_settings(s, mode);
    if (s.scheduled_mode >= 0) mode = s.scheduled_mode;
    if (mode != s.game.game_mode || s.scheduled_mode >= 0) install_mode_hooks(s.game, mode);
    s.store_full_told = false;  // a new map, a new store
    s.world.watch.refused = 0;
    global_reset(s);
    s.game.hooks.on_reset(s);
    send_map(s, -1);
    send_game_state(s, -1);
    show_text(s, 46);
    event_map(s, s.current_map_path);
}

void once_per_second(Server& s, int64_t t) {
    if (s.scheduled_reload != 0 && t >= s.scheduled_reload) reload_map(s);
    for (Player& p : s.game.players)
        if (p.flood_count > 0) p.flood_count -= 3;
}

}  // namespace

void run_frame(Server& s) {
    s.clock.last_frame_time = s.clock.server_clock;

    master_pump(s);
    service_game_host(s);

    int64_t t = clock_calendar(s.clock);
    vote_check_timeout(s, t);
    if (t != s.last_second) {
        s.last_second = t;
        once_per_second(s, t);
        operators_tick(s, t);
    }
    if (s.net.count_changed && t > s.next_count_report) {
        if (s.master.peer != nullptr) master_report_count(s);
        s.next_count_report = t + 10;
        s.net.count_changed = 0;
    }

    update_players(s, t);
    fairplay_frame(s);
    if (s.game.hooks.on_frame) s.game.hooks.on_frame(s);
    if (s.game.round_won != 0) {
        s.game.round_won = 0;
        rotation_round_won(s);
    }
    process_grenades(s);
    maintain_world(s);
    script_run_timers(s.scripts, s.clock.server_clock);
    if (s.world.watch.refused != 0 && !s.store_full_told) {
        show_text(s, kTextMapStoreFull);
        s.store_full_told = true;
    }

    // Joins waiting for their map get it as soon as it is ready.
    map_transfer_poll(s);
    frame_stats_take_host_counters(s);
    status_frame(s);
    fleet_frame(s, t);
}

LoopPass main_loop_pass(Server& s) {
    if (platform_stop_requested() || s.stop_requested) return LoopPass::Stop;
    if (console_key_waiting(s.console)) {
        if (console_handle_key(s) == -1) {
            // Ended by quit, not by a signal: a fleet is told the server is gone.
            s.fleet.send_shutdown = 1;
            return LoopPass::Stop;
        }
        return LoopPass::Key;
    }
    clock_read(s.clock);
    s.clock.frame_dt = static_cast<float>(std::fabs(s.clock.server_clock - s.clock.last_frame_time));
    if (s.clock.frame_dt < kFrameTime) {
        clock_sleep_1ms(s.clock);
        return LoopPass::Slept;
    }
    // The frame's work time, without the sleeps around it.
    const int64_t begin = clock_counter(s.clock);
    run_frame(s);
    const int64_t end = clock_counter(s.clock);
    frame_stats_record(s.stats, s.clock.server_clock, static_cast<double>(end - begin) * s.clock.seconds_per_tick);
    return LoopPass::Frame;
}

void run_main_loop(Server& s) {
    s.next_count_report = 0;
    console_keys_begin(s.console);
    while (main_loop_pass(s) != LoopPass::Stop) {
    }
    console_keys_end(s.console);
}
