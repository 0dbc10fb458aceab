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

}  // namespace

void on_team_change(Server& s, int player, const uint8_t* data, size_t length) {
    Player* p = &s.game.players[player];
    TeamChangeMsg m;
    if (!read_message(data, length, m)) return;
    if (m.team != 0 && m.team != 1) return;
    damage_player(s, player, kSwitchDamage, 0, nullptr, kKillTeamChange);
    set_team(*p, m.team);
}

void on_weapon_change(Server& s, int player, const uint8_t* data, size_t length) {
    Player* p = &s.game.players[player];
    WeaponChangeMsg m;
    if (!read_message(data, length, m)) return;
    if (m.weapon >= kWeaponCount) return;
    damage_player(s, player, kSwitchDamage, 0, nullptr, kKillWeaponChange);
    p->weapon = m.weapon;
}
