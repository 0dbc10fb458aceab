#pragma once

struct Server;

// Above this a further counted action (a block action without the weapon, a
// chat line) kicks the sender.
constexpr int kFloodThreshold = 10;

// Counts one action of the player against the flood rule. False when the
// count was already above the threshold: the player has been kicked and the
// action must not be carried out.
bool flood_count_action(Server& s, int player);
