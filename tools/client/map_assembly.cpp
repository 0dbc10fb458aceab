/*
 * Turns a start message and a run of chunks back into map bytes, moving a MapAssembly from idle
 * through receiving to complete or failed. map_begin resets the struct and sets the expected
 * compressed length, map_add_chunk collects payloads until exactly that many bytes are there, and
 * inflate_map then unpacks them in one go. A failed transfer keeps its reason as text and stays
 * failed until the next map_begin.
 */
#include "client/map_assembly.h"

#include <zlib.h>

#include <algorithm>

namespace {

void fail(MapAssembly& m, std::string why, double now) {
    m.state = MapAssembly::State::failed;
    m.error = std::move(why);
    m.end_time = now;
}

}  // namespace

void map_begin(MapAssembly& m, uint32_t announced, double now) {
    m = MapAssembly{};
    m.start_time = now;
    m.announced = announced;
    if (announced == 0) {
        fail(m, "MapStart announced an empty map", now);
        return;
    }
    // Checked before the reserve below, so a huge announcement is refused without allocating for
    // it.
    if (announced > kMapImageLimit) {
        fail(m, "MapStart announced " + std::to_string(announced) + " bytes, more than a map can take", now);
        return;
    }
    m.state = MapAssembly::State::receiving;
    m.compressed.reserve(announced);
}

void map_add_chunk(MapAssembly& m, const uint8_t* payload, size_t length, double now) {
    if (m.state == MapAssembly::State::idle) {
        fail(m, "MapChunk before MapStart", now);
        return;
    }
    // Chunks after a failure are ignored, which keeps the first error and its end time. A chunk
    // after completion turns the finished transfer into a failed one.
    if (m.state != MapAssembly::State::receiving) {
        if (m.state == MapAssembly::State::complete) fail(m, "MapChunk after the announced length", now);
        return;
    }
    ++m.chunks;
    if (length == 0) {
        fail(m, "empty MapChunk", now);
        return;
    }
    // With 1000 bytes announced, chunks of 600 and 400 complete the transfer, while 600 and 401
    // fail here before the second is stored.
    if (m.compressed.size() + length > m.announced) {
        fail(m, "chunks carry more than the announced " + std::to_string(m.announced) + " bytes", now);
        return;
    }
    m.compressed.insert(m.compressed.end(), payload, payload + length);
    if (m.compressed.size() < m.announced) return;

    std::string why = inflate_map(m.compressed.data(), m.compressed.size(), kMapImageLimit, m.image);
    if (!why.empty()) {
        fail(m, why, now);
        return;
    }
    m.state = MapAssembly::State::complete;
    m.end_time = now;
}

std::string inflate_map(const uint8_t* data, size_t length, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "zlib could not start";
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    size_t step = 1u << 20;
    int rc = Z_OK;
    while (rc == Z_OK) {
        size_t have = out.size();
        if (have >= limit) {
            inflateEnd(&z);
            return "the map inflates to more than " + std::to_string(limit) + " bytes";
        }
        // The output grows a step at a time: 2,500,000 bytes take passes of 1,048,576, 1,048,576
        // and 402,848, and the resize after inflate trims the unused room.
        size_t grow = std::min(step, limit - have);
        out.resize(have + grow);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(grow);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(have + (grow - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ran out early
        if (rc == Z_BUF_ERROR) rc = Z_OK;                 // only room ran out
    }
    size_t trailing = z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        out.clear();
        return rc == Z_OK || rc == Z_BUF_ERROR ? "the zlib stream ends early" : "the zlib stream is damaged";
    }
    if (trailing != 0) {
        out.clear();
        return "bytes follow the end of the zlib stream";
    }
    return {};
}
