#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _ENetPacket ENetPacket;

struct Server;
struct World;

constexpr size_t kMapBufferSize = 16777216;  // each work buffer of the transfer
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

// send_map with a limit of `stream_capacity` bytes on the compressed stream
// (send_map allows 16 MiB).
void send_map_with_capacity(Server& s, int player, size_t stream_capacity);

// How a transfer works. The compressed image is cached in segments (see
// map_segments.h); a transfer hands the segments changed since the last one,
// copied out of the world, to a compressor, and the receiving client waits:
// everything sent to it after its admission is held back until its last
// chunk has been queued (hold.h: a newer packet with the whole of some state
// replaces the older one held). With the worker thread on, the compressing
// happens there and the frame only copies bytes; without it (tests, tools)
// it happens at once, in the caller.

// Starts the worker thread (start-up does this). False if it cannot start;
// transfers then keep compressing in the frame.
bool map_transfer_start_worker(Server& s);

// Once per frame: hands out what the worker finished (chunks, then what was
// held back), and gives it map changes to compress ahead of the next join.
void map_transfer_poll(Server& s);

// Waits until the worker has nothing left to do, or `timeout_ms` has passed;
// true when it was idle. Settle also polls. For tests and benchmarks.
bool map_transfer_wait(Server& s, int timeout_ms);
bool map_transfer_settle(Server& s, int timeout_ms);

// Stops the worker and frees the buffers, the cached packets and whatever
// was held back (shut-down).
void map_transfer_release(Server& s);

// The hold on a client whose map is still being made: true when the slot is
// holding and the packet was kept for later (with a reference of its own).
bool map_transfer_hold(Server& s, int player, ENetPacket* packet);
bool map_transfer_holding(const Server& s, int player);
bool map_transfer_any_holding(const Server& s);
// The slot was freed or given to a new connection: what it held is dropped.
void map_transfer_forget(Server& s, int player);
