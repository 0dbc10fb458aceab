/*
 * Sends a snapshot of the players, placed by slot index so that no ids are needed, and has the
 * world drop its floating structures.
 */
#include "game/world_update.h"

#include "core/server.h"
#include "game/player_state.h"
#include "game/outbox.h"

void send_world_update(Server& s) {
    WorldUpdateMsg m;
    for (int i = 0; i < kMaxPlayers; ++i) {
        const Player& p = s.game.players[i];
        if (player_alive(p)) {
            m.pos[i] = p.pos;
            m.look[i] = p.forward;
        }
    }
    const Wire<WorldUpdateMsg> w = wire(m);
    say(s, Audience::kPlaying, -1, w.bytes, w.length, WorldUpdateMsg::kDelivery);
}

void maintain_world(Server& s) {
    // The lambda captures nothing; the server reaches it through the context pointer passed last.
    world_maintain(
        s.world,
        [](void* c, int x0, int y0, int z0, int x1, int y1, int z1) {
            fairplay_edit_box(*static_cast<Server*>(c), x0, y0, z0, x1, y1, z1);
        },
        &s);
}
