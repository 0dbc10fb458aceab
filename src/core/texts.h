#pragma once

#include <cstdint>

// Loaded language file and the yes/no answer letters.
struct Texts {
    int32_t loaded = 0;
    uint8_t* image = nullptr;
    uint32_t image_size = 0;
    char yes_no[4] = {'Y', 'y', 'N', 'n'};
    char buffer[2048] = {};
};
