#pragma once

typedef struct _ENetHost ENetHost;

// The game host compresses every datagram with ENet's range coder. A map
// chunk is deflated data, which the coder cannot shrink, so ENet sends such
// datagrams as they are after trying; the trying alone cost as much CPU as
// compressing the map did. This puts a compressor in front of the range
// coder that leaves datagrams carrying a map chunk uncompressed straight
// away (as ENet would after the failed try) and hands everything else,
// and all decompression, to the range coder. Call after
// enet_host_compress_with_range_coder; false if it could not be installed
// (the plain range coder stays).
bool use_chunk_aware_compressor(ENetHost* host);
