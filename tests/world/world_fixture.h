#pragma once

// Worlds for the world tests: maps built from height arrays and indexed as a
// load would, and the map image as a file or the map transfer holds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "world/column_store.h"
#include "world/world.h"

// Colour word with the column's top z in bits 24-31, as the generator gives.
inline uint32_t height_word(int top, uint32_t rgb) { return (static_cast<uint32_t>(top) << 24) | (rgb & 0xffffffu); }

// Builds and indexes a map whose column (x, y) has top `top(x, y)`.
inline std::unique_ptr<World> make_world(const std::function<int(int, int)>& top) {
    auto w = std::make_unique<World>();
    std::vector<uint32_t> heights(512 * 512);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            heights[x + 512 * y] = height_word(top(x, y), 0x102030u + static_cast<uint32_t>(x ^ y));
        }
    }
    map_build_from_heights(*w, heights.data());
    map_index_columns(*w);
    return w;
}

// The first column whose kept top differs from its spans, or -1.
inline int32_t stale_top(const World& w) {
    for (uint32_t c = 0; c < ColumnStore::kColumns; ++c)
        if (w.store.tops[c] != column_ptr(w.store, c)[kSpanTop]) return static_cast<int32_t>(c);
    return -1;
}

inline std::unique_ptr<World> make_flat_world(int top) {
    return make_world([top](int, int) { return top; });
}

// Rolling hills: tops between 20 and 60.
inline int hills_top(int x, int y) { return 40 + ((x * 7 + y * 3) % 41) / 2 - ((x / 5 + y / 7) % 11); }

inline std::vector<uint8_t> map_image(const World& w) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        const uint8_t* c = column_data(w, i);
        out.insert(out.end(), c, c + column_size(c));
    }
    return out;
}
