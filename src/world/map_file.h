#pragma once

#include <cstddef>
#include <cstdint>

struct World;

// The largest map image the word buffer holds from word 1.
constexpr size_t kMaxMapBytes = 16777212;

enum class MapProblem : uint8_t {
    TooLarge,          // longer than the word buffer can take
    Truncated,         // ends inside a column or before the last column
    SpanTooShort,      // a span's length does not cover its header and top run
    BadTopRun,         // top run ends before its top - 1 or below z = 63
    SpansOutOfOrder,   // spans not in increasing z, or a span with no solid voxel
    NotSolidAtBottom,  // the last span does not reach z = 63
    UncolouredTop,     // the top voxel of a solid run carries no colour
};

struct MapIssue {
    MapProblem problem;
    int32_t column;   // column index, or -1 for the file as a whole
    uint32_t offset;  // byte offset in the data where the problem was seen
};

using MapIssueFn = void (*)(const MapIssue& issue, void* context);

// Checks a map image: at most kMaxMapBytes, exactly 262144 well-formed
// columns and nothing after them, spans in increasing z, every column solid
// at z = 63. Reports the first problem of each column (and file-level ones) to
// `report` when given; returns the number reported, 0 for a valid map.
int map_validate(const uint8_t* data, size_t size, MapIssueFn report, void* context);
const char* map_problem_text(MapProblem problem);

// Builds the map from a 512 x 512 array (index x + 512 * y) of colour words
// carrying the column's top z in bits 24-31.
void map_build_from_heights(World& w, const uint32_t* heights);
