// Team and weapon changes: the player dies on the spot and comes back with
// the new team or weapon at his next spawn.
#include "core/server.h"
#include "game/damage.h"
#include "game/player_ops.h"
#include "game/weapons.h"
#include "net/handlers.h"
#include "net/messages.h"

namespace {

constexpr int kSwitchDamage = 100;

// Only a joined player may switch: the join's initialisation is what puts a
// slot into the game, and team and weapon index tables of fixed size.
Player* joined_sender(Server& s, int player) {
    if (player < 0 || player >= kMaxPlayers) return nullptr;
    Player& p = s.game.players[player];
    if (p.in_use == 0 || (p.team != 0 && p.team != 1)) return nullptr;
    return &p;
}

}  // namespace

void on_team_change(Server& s, int player, const uint8_t* data, size_t length) {
    Player* p = joined_sender(s, player);
    if (p == nullptr) return;
    TeamChangeMsg m;
    if (!read_message(data, length, m)) return;
    if (m.team != 0 && m.team != 1) return;
    damage_player(s, player, kSwitchDamage, 0, nullptr, kKillTeamChange);
    set_team(*p, m.team);
}

void on_weapon_change(Server& s, int player, const uint8_t* data, size_t length) {
    Player* p = joined_sender(s, player);
    if (p == nullptr) return;
    WeaponChangeMsg m;
    if (!read_message(data, length, m)) return;
    if (m.weapon >= kWeaponCount) return;
    damage_player(s, player, kSwitchDamage, 0, nullptr, kKillWeaponChange);
    p->weapon = m.weapon;
}
