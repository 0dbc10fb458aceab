#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The map seen from above: each column's top colour, brighter the higher
// the ground. Shared by the map tool and the status page.

constexpr uint32_t kMapSide = 512;
constexpr uint32_t kMapColumns = kMapSide * kMapSide;

// Top colour (0x00RRGGBB) and top z of the column whose first span header
// is at `column`. The first span's top voxel always carries a colour.
inline void column_top(const uint8_t* column, uint32_t& colour, uint8_t& top) {
    top = column[1];
    colour = static_cast<uint32_t>(column[4]) | (static_cast<uint32_t>(column[5]) << 8) |
             (static_cast<uint32_t>(column[6]) << 16);
}

// One colour channel shaded by height: the bottom layer at about half
// brightness, the highest possible ground at full brightness.
uint8_t map_shade(uint32_t channel, int top);

// 8-bit RGB picture (rows top to bottom, y = row) of kMapColumns tops.
void map_picture_rgb(const uint32_t* colour, const uint8_t* top, uint8_t* rgb);

// PNG of an 8-bit RGB picture, to a file or into memory. On failure returns
// false and sets `error` to a sentence.
bool write_png_rgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, std::string& error);
bool encode_png_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                    std::string& error);
