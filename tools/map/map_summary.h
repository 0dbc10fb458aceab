#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What an operator wants to know about a valid map image.
struct MapSummary {
    uint32_t columns = 0;
    uint32_t land_columns = 0;   // ground above the bottom layer
    uint32_t water_columns = 0;  // only the bottom layer solid
    int highest_top = 63;        // smallest top z (z grows downward)
    int lowest_top = 0;          // largest top z
    uint64_t spans = 0;
    uint64_t coloured_voxels = 0;
};

// Reads a whole file, at most max_bytes + 1 of it so that an oversized file is
// still recognised without being held whole. On failure returns false and
// sets error to a sentence naming the file.
bool read_map_file(const char* path, size_t max_bytes, std::vector<uint8_t>& data, size_t& file_size,
                   std::string& error);

// Walks a map image that map_validate accepted.
MapSummary summarise_map(const uint8_t* data);

// Top colour (0x00RRGGBB) and top z of each column of a valid map image, in
// column index order.
void map_tops(const uint8_t* data, uint32_t* colour, uint8_t* top);
