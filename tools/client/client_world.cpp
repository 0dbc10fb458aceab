/*
 * Turns a transferred image into a column store with the shared map reader, then keeps that copy
 * current by replaying relayed block actions.
 */
#include "client/client_world.h"

#include <cstdio>

bool world_from_image(World& w, const uint8_t* image, size_t length) {
    if (image == nullptr || length == 0) return false;
    // Opened for reading only, so the image is not written to despite the cast.
    std::FILE* f = fmemopen(const_cast<uint8_t*>(image), length, "rb");
    if (f == nullptr) return false;
    if (map_read_file(w, f) != 1) return false;  // closes the file
    map_index_columns(w);
    return true;
}

void apply_block_action(World& w, const BlockActionMsg& m, uint32_t colour) {
    // The centre may lie one cell outside: a cube around x = -1 still reaches column 0.
    if (m.kind == 3) {
        // The server clamps a blast at the map's edges itself.
        if (m.x < -1 || m.x > 512 || m.y < -1 || m.y > 512 || m.z < -1 || m.z > 62) return;
        remove_block_cube(w, m.x, m.y, m.z);
        return;
    }
    if (m.x < 0 || m.x >= 512 || m.y < 0 || m.y >= 512 || m.z < 0 || m.z >= 63) return;
    switch (m.kind) {
        case 0:
            build_block(w, m.x, m.y, m.z, colour);
            break;
        case 1:
            remove_block(w, m.x, m.y, m.z);
            break;
        case 2:
            remove_block_stack(w, m.x, m.y, m.z);
            break;
        default:
            break;
    }
}
