#include "game/weapons.h"

const WeaponSpec weapon_table[kWeaponCount] = {
    {49, 100, 33, 33, 0.5f, 2.5f, 10, 50, 1, 0},
    {24, 75, 16, 16, 0.1f, 2.5f, 30, 120, 1, 0},
    {21, 24, 14, 14, 1.0f, 0.5f, 6, 48, 0, 25},
};
