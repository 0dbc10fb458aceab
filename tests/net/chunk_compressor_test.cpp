// The game host's compressor: map chunks and world updates go out as they
// are, everything else through the range coder.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/chunk_compressor.h"
#include "net/map_transfer.h"
#include "protocol/messages.h"
#include "net/net_test_support.h"
#include "world/world.h"

namespace {

struct Host {
    ENetHost* host = nullptr;
    Host() {
        EXPECT_EQ(enet_initialize(), 0);
        host = nettest::loopback_host(1);
    }
    ~Host() {
        if (host != nullptr) enet_host_destroy(host);
        enet_deinitialize();
    }
};

}  // namespace

TEST(ChunkCompressor, ChunksAndWorldUpdatesUncompressedOthersThroughTheRangeCoderAndBack) {
    Host h;
    ASSERT_NE(h.host, nullptr);
    ASSERT_TRUE(use_chunk_aware_compressor(h.host));
    const ENetCompressor& c = h.host->compressor;

    uint8_t header[12] = {0x86, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t out[1400];
    uint8_t back[1400];
    // Both would shrink (all zeros); they go out as they are all the same,
    // alone or behind a small message in the same datagram.
    const struct {
        uint8_t id;
        size_t size;
    } as_is[] = {{kMsgMapChunk, 1024}, {kMsgWorldUpdate, WorldUpdateMsg::kSize}};
    for (const auto& k : as_is) {
        SCOPED_TRACE(static_cast<int>(k.id));
        std::vector<uint8_t> message(k.size, 0);
        message[0] = k.id;
        uint8_t small[4] = {kMsgChatMessage, 0, 0, 0};
        ENetBuffer alone[2] = {{header, sizeof header}, {message.data(), message.size()}};
        EXPECT_EQ(c.compress(c.context, alone, 2, sizeof header + message.size(), out, sizeof out), 0u);
        ENetBuffer behind[3] = {{header, sizeof header}, {small, sizeof small}, {message.data(), message.size()}};
        EXPECT_EQ(c.compress(c.context, behind, 3, sizeof header + sizeof small + message.size(), out, sizeof out),
                  0u);
    }

    // Anything else (here a long, very compressible chat line) is range coded
    // and comes back whole.
    std::vector<uint8_t> chat(600, 'a');
    chat[0] = kMsgChatMessage;
    ENetBuffer plain[2] = {{header, sizeof header}, {chat.data(), chat.size()}};
    const size_t n = c.compress(c.context, plain, 2, sizeof header + chat.size(), out, sizeof out);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof header + chat.size());
    ASSERT_EQ(c.decompress(c.context, out, n, back, sizeof back), sizeof header + chat.size());
    EXPECT_EQ(0, std::memcmp(back + sizeof header, chat.data(), chat.size()));
}

// What the skip leaves out: the range coder never shrinks a datagram that
// carries one of a real map's chunks, so ENet sent them as they are anyway.
TEST(ChunkCompressor, TheRangeCoderCannotShrinkRealMapChunks) {
    auto w = std::make_unique<World>();
    map_generate(*w, 1);
    std::vector<uint8_t> image(kMapBufferSize), stream(kMapBufferSize);
    const size_t n = map_serialise(*w, image.data(), image.size());
    const size_t m = map_compress(image.data(), n, stream.data(), stream.size());
    ASSERT_GT(m, 0u);
    void* coder = enet_range_coder_create();
    uint8_t header[12] = {0x86, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t packet[1024];
    uint8_t out[1400];
    size_t shrunk = 0;
    for (size_t offset = 0; offset + kMapChunkPayload <= m; offset += kMapChunkPayload) {
        packet[0] = kMsgMapChunk;
        std::memcpy(packet + 1, stream.data() + offset, kMapChunkPayload);
        ENetBuffer b[2] = {{header, sizeof header}, {packet, sizeof packet}};
        const size_t limit = sizeof header + sizeof packet;
        if (enet_range_coder_compress(coder, b, 2, limit, out, limit) != 0) ++shrunk;
    }
    enet_range_coder_destroy(coder);
    EXPECT_EQ(shrunk, 0u);
}
