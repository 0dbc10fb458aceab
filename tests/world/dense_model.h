#pragma once

// A plain voxel-by-voxel picture of the whole map, for checking the
// compressed store against: solidity and colour per voxel, the run lists
// a column should decode to, and which solid voxels must carry a colour.

#include <cstdint>
#include <cstring>
#include <vector>

#include "world/column_store.h"
#include "world/world.h"

struct DenseModel {
    std::vector<uint8_t> solid;     // index (x + 512 * y) * 64 + z
    std::vector<uint32_t> colour;   // 0 = no colour stored

    DenseModel() : solid(512u * 512u * 64u, 0), colour(512u * 512u * 64u, 0) {}

    static size_t at(int x, int y, int z) {
        return (static_cast<size_t>(x & 511) + 512u * static_cast<size_t>(y & 511)) * 64u +
               static_cast<size_t>(z);
    }
    // Wraps in x and y; above the map is air, below it solid.
    bool is_solid(int x, int y, int z) const {
        if (z < 0) return false;
        if (z > 63) return true;
        return solid[at(x, y, z)] != 0;
    }
    void set(int x, int y, int z, bool s) { solid[at(x, y, z)] = s ? 1 : 0; }

    // Reads every column of the store voxel by voxel, straight from the span
    // layout (not through the code under test's decoder).
    static DenseModel from_world(const World& w) {
        DenseModel m;
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 512; ++x) m.read_column(w, x, y);
        }
        return m;
    }
    void read_column(const World& w, int x, int y) {
        const uint8_t* p = column_ptr(w.store, column_index(x, y));
        for (int z = 0; z < 64; ++z) {
            solid[at(x, y, z)] = 0;
            colour[at(x, y, z)] = 0;
        }
        for (;;) {
            const int top = p[1], top_end = p[2];
            for (int z = top; z <= top_end; ++z) std::memcpy(&colour[at(x, y, z)], p + 4 + 4 * (z - top), 4);
            if (p[0] == 0) {
                for (int z = top; z < 64; ++z) solid[at(x, y, z)] = 1;
                return;
            }
            const int nb = p[0] - 1 - (top_end - top + 1);
            const uint8_t* q = p + 4 * p[0];
            const int air = q[3];
            for (int z = top; z < air; ++z) solid[at(x, y, z)] = 1;
            for (int i = 0; i < nb; ++i) std::memcpy(&colour[at(x, y, air - nb + i)], q - 4 * (nb - i), 4);
            p = q;
        }
    }

    // s0, e0, s1, e1, ..., 64
    std::vector<int32_t> runs(int x, int y) const {
        std::vector<int32_t> r;
        for (int z = 0; z < 64; ++z) {
            const bool s = is_solid(x, y, z);
            if (s && !is_solid(x, y, z - 1)) r.push_back(z);
            if (s && (z == 63 || !is_solid(x, y, z + 1))) r.push_back(z + 1);
        }
        return r;
    }

    // The exposure rule: a solid voxel is coloured when it is the top of its
    // run, the bottom of a run that ends above the bottom layer, or has air
    // beside it in one of the four neighbouring columns (wrapping).
    bool must_be_coloured(int x, int y, int z) const {
        if (!is_solid(x, y, z)) return false;
        if (!is_solid(x, y, z - 1)) return true;
        if (z < 63 && !is_solid(x, y, z + 1)) return true;
        return !is_solid(x - 1, y, z) || !is_solid(x + 1, y, z) || !is_solid(x, y - 1, z) ||
               !is_solid(x, y + 1, z);
    }
};
