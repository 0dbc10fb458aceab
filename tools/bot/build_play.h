#pragma once

// The building behaviour plugged into the playing bot: in random play the
// bot digs, builds, removes stacks and chats within the flood rule, and in
// territory control walks to the territory build_target names; scripts get
// the verbs dig, build, stack, say, teamsay, team, weapon and colour.

#include <cstdint>

struct BotPlay;
struct BuildState;

// Registers the behaviour and its verbs once (later calls do nothing).
void build_play_register();

// The bot's building state, or null before the behaviour first saw it.
const BuildState* build_play_state(const BotPlay& p);
