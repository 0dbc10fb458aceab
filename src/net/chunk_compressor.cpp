#include "net/chunk_compressor.h"

#include <enet/enet.h>

#include "protocol/messages.h"

namespace {

// Shorter pieces of a datagram are command headers or small messages.
constexpr size_t kChunkPieceMin = 256;

bool sent_as_is(const ENetBuffer* buffers, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const auto* data = static_cast<const uint8_t*>(buffers[i].data);
        if (buffers[i].dataLength >= kChunkPieceMin && (data[0] == kMsgMapChunk || data[0] == kMsgWorldUpdate))
            return true;
    }
    return false;
}

size_t compress(void* context, const ENetBuffer* in, size_t count, size_t in_limit, enet_uint8* out,
                size_t out_limit) {
    // 0 is the coder's own answer for "no smaller": ENet sends the datagram as it is.
    if (sent_as_is(in, count)) return 0;
    return enet_range_coder_compress(context, in, count, in_limit, out, out_limit);
}

size_t decompress(void* context, const enet_uint8* in, size_t in_limit, enet_uint8* out, size_t out_limit) {
    return enet_range_coder_decompress(context, in, in_limit, out, out_limit);
}

void destroy(void* context) { enet_range_coder_destroy(context); }

}  // namespace

bool use_chunk_aware_compressor(ENetHost* host) {
    if (host == nullptr) return false;
    void* coder = enet_range_coder_create();
    if (coder == nullptr) return false;
    ENetCompressor c;
    c.context = coder;
    c.compress = compress;
    c.decompress = decompress;
    c.destroy = destroy;
    enet_host_compress(host, &c);  // destroys the plain range coder it replaces
    return true;
}
