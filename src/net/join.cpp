/*
 * Brings a joining client into the game. A join request is checked, fills the player's slot,
 * spawns and announces the player, then grants admin rights if the peer's address is on the admin
 * list. For the other direction, the state a client needs is sent as one record per joined player
 * followed by a GameState, which is built from the mode's hook and the server's config.
 */
#include "net/join.h"

#include <cstdio>
#include <cstring>

#include "admin/lists.h"
#include "core/server.h"
#include "game/player_ops.h"
#include "game/player_state.h"
#include "net/fanout.h"
#include "net/handlers.h"

#include <enet/enet.h>

namespace {

constexpr int kJoinTool = 2;
constexpr int kAdminGrantedText = 27;
constexpr int kAdminGrantedConsoleText = 38;

// Puts the first byte lowest: {0x10, 0x20, 0x30} gives 0x302010.
uint32_t colour_of(const uint8_t (&bgr)[3]) {
    return static_cast<uint32_t>(bgr[0]) | static_cast<uint32_t>(bgr[1]) << 8 | static_cast<uint32_t>(bgr[2]) << 16;
}

}  // namespace

void build_game_state(Server& s, int player, GameStateMsg& msg) {
    msg = GameStateMsg{};
    // The hook runs before the fields below are set, so the config's fog, team colours and names
    // and the player id replace whatever it wrote there.
    if (s.game.hooks.fill_state != nullptr) s.game.hooks.fill_state(s, msg);
    msg.fog_colour = colour_of(s.config.fog);
    msg.team_colour[0] = colour_of(s.config.team_colour[0]);
    msg.team_colour[1] = colour_of(s.config.team_colour[1]);
    for (int t = 0; t < 2; ++t) {
        s.config.team_name[t][9] = '\0';  // our own copy is cut as the clients see it
        std::memcpy(msg.team_name[t], s.config.team_name[t], sizeof msg.team_name[t]);
    }
    msg.player_id = player >= 0 ? static_cast<uint8_t>(player) : 0;
}

void send_game_state(Server& s, int player) {
    GameStateMsg msg;
    build_game_state(s, player, msg);
    if (player >= 0) {
        send_message_to_player(s, player, msg);
    } else {
        send_message_to_all(s, msg);
    }
}

void send_existing_players(Server& s, int new_player) {
    for (const Player& p : s.game.players) {
        // The newcomer is left out even if its slot already counts as joined.
        if (!player_joined(p) || p.id == new_player) continue;
        ExistingPlayerMsg m;
        m.player_id = static_cast<uint8_t>(p.id);
        m.weapon = static_cast<uint8_t>(p.weapon);
        m.tool = static_cast<uint8_t>(p.tool);
        m.score = static_cast<uint32_t>(p.score);
        m.colour = p.block_colour;
        m.team = static_cast<uint8_t>(p.team);
        std::memcpy(m.name, p.name, sizeof m.name);
        send_message_to_player(s, new_player, m);
    }
    send_game_state(s, new_player);
}

void grant_admin(Server& s, int player) {
    if (!valid_player_id(player)) return;
    Player& p = s.game.players[player];
    p.is_admin = 1;
    net_text_str(s, kAdminGrantedConsoleText, p.name);
    PlayerNoticeMsg m;
    m.player_id = static_cast<uint8_t>(player);
    m.text_id = kAdminGrantedText;
    send_message_to_player(s, player, m);
}

void on_join_request(Server& s, int player, const uint8_t* data, size_t length) {
    Player& p = s.game.players[player];
    JoinRequestMsg m;
    if (!read_message(data, length, m)) return;
    const int weapon = m.weapon;
    const int team = m.team;
    // Teams and weapons index tables with exactly these entries.
    if ((team != 0 && team != 1) || weapon > 2) return;
    // Only 15 bytes are copied, so the sixteenth stays zero and ends the name whatever the client
    // sent.
    char name[16] = {};
    std::memcpy(name, m.name, 15);

    // Fills the slot first: the name test, the spawn point and the announcement below all read the
    // player from it.
    init_player(p, player, team, weapon, kJoinTool, 0, kDefaultBlockColour, name);
    if (std::strcmp(p.name, "Dodoz") == 0) {
        // Appends the slot's id to keep such names apart: player 7 becomes Dodoz7.
        std::snprintf(p.name + 5, sizeof p.name - 5, "%d", player);
    }
    const Vec3 at = join_spawn_point(s, p);
    spawn_player(s, player, at.x, at.y);
    announce_spawn(s, p, at.x, at.y, at.z);
    // A slot may have no peer, and then there is no address to look up.
    if (p.peer != nullptr && list_contains_address(s.net.admin_list, p.peer->address.host)) {
        grant_admin(s, player);
    }
}
