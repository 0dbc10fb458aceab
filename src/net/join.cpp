#include "net/join.h"

#include <cstdio>
#include <cstring>

#include "admin/lists.h"
#include "core/server.h"
#include "game/player_ops.h"
#include "net/fanout.h"
#include "net/handlers.h"
#include "net/wire_tmp.h"

#include <enet/enet.h>

namespace {

constexpr int kJoinTool = 2;
constexpr int kAdminGrantedText = 27;
constexpr int kAdminGrantedConsoleText = 38;

void put_colour(uint8_t* out, const uint8_t (&bgr)[3]) { std::memcpy(out, bgr, 3); }

// Team names go out as at most 9 characters; the server's own copy is cut too.
void put_team_name(uint8_t* out, char (&name)[10]) {
    name[9] = '\0';
    const size_t n = strnlen(name, 9);
    std::memset(out, 0, 10);
    std::memcpy(out, name, n);
}

}  // namespace

size_t build_game_state(Server& s, int player, GameStateMsg& msg) {
    std::memset(msg.bytes, 0, sizeof msg.bytes);
    msg.bytes[0] = 12;
    if (s.game.hooks.fill_state != nullptr) s.game.hooks.fill_state(s, msg);
    put_colour(msg.bytes + 2, s.config.fog);
    put_colour(msg.bytes + 5, s.config.team_colour[0]);
    put_colour(msg.bytes + 8, s.config.team_colour[1]);
    put_team_name(msg.bytes + 272, s.config.team_name[0]);
    put_team_name(msg.bytes + 282, s.config.team_name[1]);
    msg.bytes[1] = player >= 0 ? static_cast<uint8_t>(player) : 0;
    return sizeof msg.bytes;
}

void send_game_state(Server& s, int player) {
    GameStateMsg msg;
    const size_t n = build_game_state(s, player, msg);
    if (player >= 0) {
        send_bytes_to_player(s, player, msg.bytes, n, kReliable);
    } else {
        send_bytes_to_all(s, msg.bytes, n, kReliable);
    }
}

void send_existing_players(Server& s, int new_player) {
    for (const Player& p : s.game.players) {
        if (p.in_use == 0 || p.id == new_player || p.team < 0) continue;
        ExistingPlayerMsg m;
        const size_t n = build_existing_player(m, static_cast<uint8_t>(p.id), static_cast<uint8_t>(p.weapon),
                                               static_cast<uint8_t>(p.tool), static_cast<uint32_t>(p.score),
                                               p.block_colour, static_cast<uint8_t>(p.team), p.name);
        send_bytes_to_player(s, new_player, m.bytes, n, kReliable);
    }
    send_game_state(s, new_player);
}

void grant_admin(Server& s, int player) {
    if (player < 0 || player >= kMaxPlayers) return;
    Player& p = s.game.players[player];
    p.is_admin = 1;
    net_text_str(s, kAdminGrantedConsoleText, p.name);
    PlayerNoticeMsg m;
    const size_t n = build_player_notice(m, static_cast<uint8_t>(player), kAdminGrantedText);
    send_bytes_to_player(s, player, m.bytes, n, kReliable);
}

void on_join_request(Server& s, int player, const uint8_t* data, size_t length) {
    if (player < 0 || player >= kMaxPlayers) return;
    Player& p = s.game.players[player];
    if (p.in_use == 0 || p.team >= 0) return;  // one join per map
    JoinRequestMsg m;
    if (!read_join_request(m, data, length)) return;
    const int weapon = m.bytes[2];
    const int team = static_cast<int8_t>(m.bytes[11]);
    // Teams and weapons index tables with exactly these entries.
    if ((team != 0 && team != 1) || weapon > 2) return;
    char name[16] = {};
    std::memcpy(name, m.bytes + 12, 15);

    init_player(p, player, team, weapon, kJoinTool, 0, kDefaultBlockColour, name);
    if (std::strcmp(p.name, "Dodoz") == 0) {
        std::snprintf(p.name + 5, sizeof p.name - 5, "%d", player);
    }
    const Vec3 at = join_spawn_point(s, p);
    spawn_player(s, player, at.x, at.y);
    announce_spawn(s, p, at.x, at.y, at.z);
    if (p.peer != nullptr && list_contains_address(s.net.admin_list, p.peer->address.host)) {
        grant_admin(s, player);
    }
}
