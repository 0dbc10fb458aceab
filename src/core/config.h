#pragma once

#include <cstdint>

// Settings from "server_config.ini" (section server). Keys, defaults and
// clamps are listed in the README.
struct Config {
    int32_t language = 0;
    int32_t interactive = 0;
    int32_t logging = 0;
    char log_path[260] = {};
    uint8_t fog[3] = {127, 127, 127};           // blue, green, red
    uint8_t team_colour[2][3] = {{196, 0, 0}, {0, 196, 0}};  // blue, green, red
    char team_name[2][10] = {"Team 1", "Team 2"};  // at most 9 characters
    int32_t cap_limit = 3;
    uint16_t port = 32887;
    int32_t has_seed = 0;
    uint32_t seed = 0;
};
