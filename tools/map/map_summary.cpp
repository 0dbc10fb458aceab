/*
 * Loads a map file into memory and walks its columns to gather statistics or the top surface. A
 * map image is 512 x 512 variable-length columns back to back with no index, so both walks start
 * at byte 0 and add each column's size to find the next. They check no bounds, so the bytes from
 * read_map_file must pass map_validate first.
 */
#include "map_summary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "world/map_render.h"
#include "world/world.h"

namespace {

constexpr uint32_t kColumns = 512 * 512;

// Number of spans of the column starting at `column`.
uint32_t span_count(const uint8_t* column) {
    uint32_t n = 1;
    while (column[0] != 0) {
        column += 4u * column[0];
        ++n;
    }
    return n;
}

}  // namespace

bool read_map_file(const char* path, size_t max_bytes, std::vector<uint8_t>& data, size_t& file_size,
                   std::string& error) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec) {
        error = std::string("cannot open ") + path + ": " + ec.message();
        return false;
    }
    // Checked before opening, since opening a pipe could block.
    if (!std::filesystem::is_regular_file(status)) {
        error = std::string("cannot read ") + path + ": not a regular file";
        return false;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    // Read up to the limit and one byte more; the rest of an oversized file
    // only counts towards its size.
    data.resize(max_bytes + 1);
    size_t got = 0;
    while (got < data.size()) {
        const size_t n = std::fread(data.data() + got, 1, data.size() - got, f);
        // Zero means either end of file or an error; ferror tells them apart, and must be asked
        // before fclose.
        if (n == 0) break;
        got += n;
    }
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        error = std::string("cannot read ") + path + ": read error";
        return false;
    }
    data.resize(got);
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // With a limit of 100, a 250-byte file yields 101 bytes of data and a file_size of 250.
    file_size = !ec && size > got ? static_cast<size_t>(size) : got;
    return true;
}

MapSummary summarise_map(const uint8_t* data) {
    MapSummary s;
    s.columns = kColumns;
    size_t at = 0;
    for (uint32_t i = 0; i < kColumns; ++i) {
        const uint8_t* column = data + at;
        const int top = column[1];
        if (top >= 63) {
            ++s.water_columns;
        } else {
            ++s.land_columns;
        }
        if (top < s.highest_top) s.highest_top = top;
        if (top > s.lowest_top) s.lowest_top = top;
        const uint32_t bytes = static_cast<uint32_t>(column_size(column));
        const uint32_t spans = span_count(column);
        s.spans += spans;
        // Every word of a column is a span header or a colour.
        s.coloured_voxels += bytes / 4 - spans;
        at += bytes;
    }
    return s;
}

void map_tops(const uint8_t* data, uint32_t* colour, uint8_t* top) {
    size_t at = 0;
    for (uint32_t i = 0; i < kColumns; ++i) {
        const uint8_t* column = data + at;
        column_top(column, colour[i], top[i]);
        at += static_cast<uint32_t>(column_size(column));
    }
}
