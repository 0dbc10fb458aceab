#include "core/server.h"

void update_players(Server& s, int64_t now) {
    Game& g = s.game;
    for (Player& p : g.players) {
        if (p.in_use == 0 || p.team < 0) continue;
        if (p.alive == 0) {
            if (now >= p.respawn_time && g.hooks.on_respawn != nullptr) g.hooks.on_respawn(s, p);
            continue;
        }
        // Movement, fall damage, firing and reloads join here.
    }
    if (g.hooks.on_players_updated != nullptr) g.hooks.on_players_updated(s, now);
}
