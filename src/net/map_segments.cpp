/*
 * Copies ranges of map columns into a flat image, deflates each range as a separate piece, and
 * joins the pieces into one zlib stream. The compressor keeps one deflate state, reused for each
 * segment, and the latest result for each piece. Assembly only reads those results, so every
 * segment must have been compressed successfully at least once before it can return a stream.
 */
#include "net/map_segments.h"

#include <zlib.h>

#include <cstring>

#include "world/world.h"

namespace {

// What compress2 writes at the default level: deflate, 32 KiB window.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x9c};
// A final fixed-Huffman block holding only its end code.
constexpr uint8_t kEmptyFinalBlock[2] = {0x03, 0x00};
constexpr size_t kFlushSlack = 64;  // a sync flush's empty stored block and padding

}  // namespace

size_t map_serialise_columns(const World& w, uint32_t first, uint32_t count, uint8_t* out, size_t capacity) {
    size_t n = 0;
    // The range is clipped at the end of the store, and columns without data add nothing.
    for (uint32_t i = first; i < first + count && i < ColumnStore::kColumns; ++i) {
        const uint8_t* column = column_data(w, i);
        if (column == nullptr) continue;
        const size_t size = static_cast<size_t>(column_size(column));
        // n never exceeds capacity, so the subtraction cannot wrap.
        if (size > capacity - n) return 0;
        std::memcpy(out + n, column, size);
        n += size;
    }
    return n;
}

SegmentCompressor::~SegmentCompressor() {
    if (z != nullptr) {
        deflateEnd(z);
        delete z;
    }
}

bool segment_compress(SegmentCompressor& c, int k, const uint8_t* image, size_t length, const uint8_t* dictionary,
                      size_t dictionary_length) {
    if (k < 0 || k >= kMapSegments) return false;
    SegmentPiece& piece = c.pieces[k];
    // Cleared before any work, so a failure on any path below leaves the piece unusable and
    // assembly returns 0 rather than mixing in old bytes.
    piece.valid = false;
    if (c.z == nullptr) {
        c.z = new z_stream{};
        // Negative window bits select raw deflate with a 32 KiB window and no header or checksum;
        // assembly adds those once for the whole stream.
        if (deflateInit2(c.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete c.z;
            c.z = nullptr;
            return false;
        }
    } else if (deflateReset(c.z) != Z_OK) {
        return false;
    }
    z_stream& z = *c.z;
    // Keeps the bytes nearest the segment: with 40000 given, the first 7232 are skipped.
    if (dictionary_length > kSegmentDictionary) {
        dictionary += dictionary_length - kSegmentDictionary;
        dictionary_length = kSegmentDictionary;
    }
    if (dictionary_length > 0 &&
        deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionary_length)) != Z_OK)
        return false;
    // Grows only when this segment needs more room than it ever did.
    const size_t bound = deflateBound(&z, static_cast<uLong>(length)) + kFlushSlack;
    if (piece.bytes.size() < bound) piece.bytes.resize(bound);
    z.next_in = const_cast<uint8_t*>(image);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = piece.bytes.data();
    z.avail_out = static_cast<uInt>(piece.bytes.size());
    // A sync flush sets no final-block bit, so a decoder carries on into the next piece; Z_FINISH
    // would end the stream here.
    const int r = deflate(&z, Z_SYNC_FLUSH);
    // A full output buffer may mean the flush is incomplete, so it counts as failure.
    if (r != Z_OK || z.avail_in != 0 || z.avail_out == 0) return false;
    piece.bytes.resize(piece.bytes.size() - z.avail_out);
    // Starts from 1, Adler-32's initial value, so each piece's checksum stands alone and can be
    // combined later.
    piece.adler = static_cast<uint32_t>(adler32(1, image, static_cast<uInt>(length)));
    piece.image_length = length;
    piece.valid = true;
    return true;
}

size_t segments_assemble(const SegmentCompressor& c, uint8_t* out, size_t capacity) {
    // Framing costs 8 bytes: 2 of header, 2 of final block and 4 of checksum.
    size_t need = sizeof kZlibHeader + sizeof kEmptyFinalBlock + 4;
    for (const SegmentPiece& p : c.pieces) {
        if (!p.valid) return 0;
        need += p.bytes.size();
    }
    if (need > capacity) return 0;
    size_t n = 0;
    std::memcpy(out, kZlibHeader, sizeof kZlibHeader);
    n += sizeof kZlibHeader;
    uLong adler = adler32(0, nullptr, 0);
    for (const SegmentPiece& p : c.pieces) {
        std::memcpy(out + n, p.bytes.data(), p.bytes.size());
        n += p.bytes.size();
        // Combining needs the length of the appended piece and depends on order, so it follows the
        // order in which the bytes are copied.
        adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.image_length));
    }
    std::memcpy(out + n, kEmptyFinalBlock, sizeof kEmptyFinalBlock);
    n += sizeof kEmptyFinalBlock;
    // zlib stores the checksum with its highest byte first.
    out[n++] = static_cast<uint8_t>(adler >> 24);
    out[n++] = static_cast<uint8_t>(adler >> 16);
    out[n++] = static_cast<uint8_t>(adler >> 8);
    out[n++] = static_cast<uint8_t>(adler);
    return n;
}
