// Placeholders for game operations that are not written yet. Each one moves
// out of this file when its real implementation lands.
#include "core/server.h"

namespace {
void no_frame(Server&) {}
void no_state(Server&, GameStateMsg&) {}
void no_reset(Server&) {}
void no_players_updated(Server&, int64_t) {}
void no_respawn(Server&, Player&) {}
}  // namespace

void install_mode_hooks(Game& game, int mode_flag) {
    game.game_mode = mode_flag == 0 ? 0 : 1;
    game.hooks = ModeHooks{no_frame, no_state, no_reset, no_players_updated, no_respawn};
}
void update_players(Server&, int64_t) {}
void process_grenades(Server&) {}
