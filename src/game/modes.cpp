#include "core/server.h"
#include "game/ctf.h"
#include "net/messages.h"

namespace {

// Territory control arrives later; until then it has no territories.
void tc_on_frame(Server&) {}
void tc_fill_state(Server&, GameStateMsg& msg) {
    msg.game_mode = 1;
    msg.tc = TcStatePart{};
}
void tc_reset(Server& s) {
    s.game.objective_count = 0;
    s.game.team_score[0] = 0;
    s.game.team_score[1] = 0;
}
void tc_on_players_updated(Server&, int64_t) {}
void tc_respawn(Server&, Player&) {}

}  // namespace

void install_mode_hooks(Game& game, int mode_flag) {
    game.game_mode = mode_flag == 0 ? 0 : 1;
    if (game.game_mode == 0) {
        game.hooks = ModeHooks{ctf_on_frame, ctf_fill_state, ctf_reset, ctf_on_players_updated, ctf_respawn};
    } else {
        game.hooks = ModeHooks{tc_on_frame, tc_fill_state, tc_reset, tc_on_players_updated, tc_respawn};
    }
}
