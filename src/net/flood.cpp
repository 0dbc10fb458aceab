/*
 * Counts a player's actions; from zero, eleven pass and the twelfth removes the player.
 */
#include "net/flood.h"

#include "core/server.h"

bool flood_count_action(Server& s, int player) {
    Player& p = s.game.players[player];
    const int old = p.flood_count;
    p.flood_count = old + 1;
    if (old > kFloodThreshold) {
        remove_player(s, player, 1);
        return false;
    }
    return true;
}
