#pragma once

#include "core/types.h"

struct Server;

// Kill kinds as the KillNotice carries them.
constexpr int kKillBody = 0;
constexpr int kKillHead = 1;
constexpr int kKillMelee = 2;
constexpr int kKillGrenade = 3;
constexpr int kKillFall = 4;
constexpr int kKillTeamChange = 5;
constexpr int kKillWeaponChange = 6;

// Takes `amount` of health from an alive victim: a HealthUpdate to the victim
// when he lives on, otherwise the death (respawn time, the intel drop in
// capture the flag, a KillNotice to everyone, the attacker's score).
// `source` is the position the damage came from (x and y are sent), or null.
void damage_player(Server& s, int victim, int amount, int attacker, const Vec3* source, int kind);
