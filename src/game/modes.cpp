/*
 * Sets game_mode and the hooks together, so code testing the number and code calling the hooks
 * agree on the mode.
 */
#include "core/server.h"
#include "game/ctf.h"
#include "game/tc.h"

void install_mode_hooks(Game& game, int mode_flag) {
    game.game_mode = mode_flag == 0 ? 0 : 1;
    if (game.game_mode == 0) {
        // The order must follow the fields of ModeHooks.
        game.hooks = ModeHooks{ctf_on_frame, ctf_fill_state, ctf_reset, ctf_on_players_updated, ctf_respawn};
    } else {
        game.hooks = ModeHooks{tc_on_frame, tc_fill_state, tc_reset, tc_on_players_updated, tc_respawn};
    }
}
