#pragma once

typedef struct _ENetHost ENetHost;

// The game host compresses every datagram with ENet's range coder, and a
// client reads a datagram either way. Two kinds go out as they are:
// - a map chunk is deflated data, which the coder cannot shrink; the trying
//   alone cost as much CPU as compressing the map did;
// - a WorldUpdate (772 bytes, to every player ten times a second) shrinks only
//   to about 77 %, for about 40 us a datagram: 1.3 ms of a frame with 32
//   players, which made those frames the slowest in play, against about
//   1.8 KB/s more for each client.
// This puts a compressor in front of the range coder that leaves datagrams
// carrying either uncompressed and hands everything else, and all
// decompression, to the range coder. Call after
// enet_host_compress_with_range_coder; false if it could not be installed
// (the plain range coder stays).
bool use_chunk_aware_compressor(ENetHost* host);
