#pragma once

// The compressed map image kept as pieces: the image is cut into column
// ranges, each deflated on its own with the 32 KiB of image before it as its
// dictionary and ended on a byte boundary, so that one zlib header, the
// pieces in order, an empty final block and the Adler-32 joined from the
// pieces' checksums form one valid zlib stream of the whole image. A change
// to some columns then costs only the pieces they lie in (and the piece after
// each, whose dictionary moved).

#include <cstddef>
#include <cstdint>
#include <vector>

struct z_stream_s;
struct World;

constexpr int kMapSegments = 64;
constexpr uint32_t kSegmentColumns = 262144 / kMapSegments;  // 8 rows of the map
// Deflate's window. A segment holds at least 8 bytes per column, so the one
// before it always covers a whole dictionary.
constexpr size_t kSegmentDictionary = 32768;

inline int segment_of_column(uint32_t column) { return static_cast<int>(column / kSegmentColumns); }

// Segments that need compressing again when those in `changed` (one bit per
// segment) changed their bytes: each of them and the one after it.
inline uint64_t segments_to_compress(uint64_t changed) { return changed | (changed << 1); }

// Copies the bytes of columns first .. first + count - 1 back to back into
// `out`; returns the length, or 0 when they do not fit in `capacity`.
size_t map_serialise_columns(const World& w, uint32_t first, uint32_t count, uint8_t* out, size_t capacity);

struct SegmentPiece {
    std::vector<uint8_t> bytes;  // raw deflate, ends with a sync flush
    uint32_t adler = 1;          // Adler-32 of the segment's image bytes
    size_t image_length = 0;
    bool valid = false;
};

// The pieces and the one deflate state that makes them. Used by one thread
// at a time.
struct SegmentCompressor {
    SegmentPiece pieces[kMapSegments];
    z_stream_s* z = nullptr;

    SegmentCompressor() = default;
    SegmentCompressor(const SegmentCompressor&) = delete;
    SegmentCompressor& operator=(const SegmentCompressor&) = delete;
    ~SegmentCompressor();
};

// Deflates `length` image bytes as segment k; `dictionary` holds the
// `dictionary_length` image bytes just before them (none for segment 0).
// False when zlib fails.
bool segment_compress(SegmentCompressor& c, int k, const uint8_t* image, size_t length, const uint8_t* dictionary,
                      size_t dictionary_length);

// The zlib stream of all pieces: its length, or 0 when a piece is missing or
// the stream does not fit in `capacity`.
size_t segments_assemble(const SegmentCompressor& c, uint8_t* out, size_t capacity);
