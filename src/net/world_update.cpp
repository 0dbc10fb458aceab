/*
 * Packs the position and forward vector of each living player, indexed by player number, into one
 * message for send_to_playing; other slots are not written.
 */
#include "net/world_update.h"

#include "core/server.h"
#include "game/player_state.h"
#include "net/fanout.h"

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
    send_to_playing(s, make_packet(w.bytes, w.length, WorldUpdateMsg::kDelivery));
}
