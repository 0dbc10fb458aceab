#pragma once

#include <cstddef>
#include <cstdint>

struct Server;
struct World;

constexpr size_t kMapBufferSize = 16777216;  // each work buffer of one transfer
constexpr int kMapFlushEvery = 32;           // chunks between host flushes

// The steps of a transfer, apart so they can be measured one by one.

// Copies every column's bytes, column 0 to 262143, into `out`; returns the
// image length, or 0 when it would not fit in `capacity`.
size_t map_serialise(const World& w, uint8_t* out, size_t capacity);

// zlib at the default level; returns the stream length, or 0 on failure.
size_t map_compress(const uint8_t* image, size_t length, uint8_t* out, size_t capacity);

// Queues MapStart and the chunks of `stream` to one player, or to every
// connected client when player is -1, flushing every 32 chunks.
void map_queue(Server& s, int player, const uint8_t* stream, size_t length);

// send_map with a compressed buffer of `stream_capacity` bytes (send_map
// gives it 16 MiB).
void send_map_with_capacity(Server& s, int player, size_t stream_capacity);
