#include "net/map_transfer.h"

#include <enet/enet.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "core/server.h"
#include "core/texts.h"
#include "net/fanout.h"
#include "net/game_host.h"

namespace {

void send_to(Server& s, int player, ENetPacket* packet) {
    if (player < 0) {
        send_to_all_connected(s, packet);
    } else {
        send_to_player(s, player, packet);
    }
}

// The clients that were to receive the map cannot have it: they are removed
// as if they had left, and told by the end of their connection.
void drop_receivers(Server& s, int player) {
    for (int i = 0; i < kMaxPlayers; ++i) {
        if ((player < 0 || player == i) && s.game.players[i].in_use != 0) {
            ENetPeer* peer = s.game.players[i].peer;
            net_text_int(s, kTextMapTransferFailed, i);
            remove_player(s, i, 0);
            peer_disconnect(s, peer, 0);
        }
    }
}

}  // namespace

size_t map_serialise(const World& w, uint8_t* out, size_t capacity) {
    size_t n = 0;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        const uint8_t* column = column_data(w, i);
        if (column == nullptr) continue;
        const size_t size = static_cast<size_t>(column_size(column));
        if (size > capacity - n) return 0;
        std::memcpy(out + n, column, size);
        n += size;
    }
    return n;
}

size_t map_compress(const uint8_t* image, size_t length, uint8_t* out, size_t capacity) {
    uLongf out_length = static_cast<uLongf>(capacity);
    if (compress2(out, &out_length, image, static_cast<uLong>(length), Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
    return static_cast<size_t>(out_length);
}

void map_queue(Server& s, int player, const uint8_t* stream, size_t length) {
    MapStartMsg start;
    start.total = static_cast<uint32_t>(length);
    const Wire<MapStartMsg> w = wire(start);
    send_to(s, player, make_packet(w.bytes, w.length, MapStartMsg::kDelivery));
    int chunks = 0;
    for (size_t offset = 0; offset < length; offset += kMapChunkPayload) {
        const size_t c = length - offset < kMapChunkPayload ? length - offset : kMapChunkPayload;
        // Built straight into the packet: one copy of the compressed bytes.
        ENetPacket* packet = enet_packet_create(nullptr, c + 1, MapChunkMsg::kDelivery);
        if (packet == nullptr) continue;
        packet->data[0] = MapChunkMsg::kId;
        std::memcpy(packet->data + 1, stream + offset, c);
        send_to(s, player, packet);
        if (++chunks % kMapFlushEvery == 0) host_flush(s);
    }
}

void send_map(Server& s, int player) { send_map_with_capacity(s, player, kMapBufferSize); }

void send_map_with_capacity(Server& s, int player, size_t stream_capacity) {
    void* (*alloc)(size_t) = s.net.map_buffer_alloc != nullptr ? s.net.map_buffer_alloc : std::malloc;
    uint8_t* image = static_cast<uint8_t*>(alloc(kMapBufferSize));
    uint8_t* stream = image != nullptr ? static_cast<uint8_t*>(alloc(stream_capacity)) : nullptr;
    if (image == nullptr || stream == nullptr) {
        std::free(image);
        drop_receivers(s, player);
        return;
    }
    const size_t n = map_serialise(s.world, image, kMapBufferSize);
    const size_t m = map_compress(image, n, stream, stream_capacity);
    if (m == 0) {
        // Without the map no client can play: the process ends.
        show_text(s, kTextCompressFailed);
        std::free(image);
        std::free(stream);
        std::exit(-1);
    }
    map_queue(s, player, stream, m);
    std::free(image);
    std::free(stream);
}
