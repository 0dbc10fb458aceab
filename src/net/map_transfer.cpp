#include "net/map_transfer.h"

#include <enet/enet.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/server.h"
#include "core/texts.h"
#include "net/fanout.h"
#include "net/game_host.h"
#include "net/hold.h"
#include "net/map_segments.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace {

constexpr int kMaxJobs = 128;
constexpr int kMaxStreams = 64;
constexpr double kHandoffInterval = 0.25;  // seconds between compressions ahead of a join
// Chunks a client may have waiting in ENet's queue. ENet walks each peer's
// whole queue whenever it sends, so a crowd joining at once with every chunk
// queued made every send slow; the rest is fed in frame by frame as the
// queue drains.
constexpr size_t kChunksQueuedPerClient = 64;
// Chunks handed to ENet per frame across all loading clients (about 0.5 ms of
// work). A map change on a full server would otherwise queue two thousand in
// one frame; now the clients in slot order take the frame's share.
constexpr size_t kChunksPerFrame = 256;

// One segment to compress: its image bytes in the job's block, with the
// dictionary right before them in the same block.
struct SegmentWork {
    int segment = 0;
    size_t offset = 0;
    size_t length = 0;
    size_t dictionary_length = 0;
};

struct Job {
    uint8_t* block = nullptr;  // copied image bytes
    uint8_t* heap = nullptr;   // a block of its own, when the shared buffer was full
    int work_count = 0;
    SegmentWork work[kMapSegments];
    int stream = -1;  // stream slot to assemble, -1: compress only
};

// The chunk packets of one stream share one block of pages, given back when
// the last of them is destroyed (ENet may hold some until they are
// acknowledged, after the stream is gone). Streams come and go with every
// join and map change; made of a thousand small allocations each, they
// raised the heap to a new peak now and then, for good.
struct ChunkBlock {
    size_t bytes = 0;
    size_t live = 0;  // packets not destroyed yet (the game thread's, once handed over)
};

void chunk_destroyed(ENetPacket* packet) {
    auto* block = static_cast<ChunkBlock*>(packet->userData);
    if (--block->live == 0) platform_pages_free(block, block->bytes);
}

// A finished (or coming) stream as chunk packets, shared by every client
// that receives it; each packet carries one reference of ours.
struct StreamSlot {
    bool in_use = false;
    uint64_t seq = 0;  // the job that fills it
    int users = 0;     // clients waiting for it, plus one while it is the newest
    bool failed = false;
    size_t length = 0;
    std::vector<ENetPacket*> chunks;
};

}  // namespace

struct MapTransferState {
    World* world = nullptr;
    void* (*alloc)(size_t) = std::malloc;  // the server's map_buffer_alloc, if set

    // Game thread.
    uint64_t changed = ~uint64_t{0};  // segments changed since last handed out
    bool image_changed = true;        // since the newest stream job
    int latest_stream = -1;
    uint8_t* image = nullptr;  // image bytes copied for the jobs
    size_t image_used = 0;
    uint8_t* stream = nullptr;  // the compressor's assembly buffer
    size_t stream_capacity = kMapBufferSize;
    uint64_t next_seq = 1;
    uint64_t reclaimed_seq = 0;
    double next_handoff = 0.0;
    size_t chunk_budget = kChunksPerFrame;  // left for this frame
    StreamSlot streams[kMaxStreams];
    Hold holds[kMaxPlayers];

    // Shared with the worker.
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable idle;
    Job jobs[kMaxJobs];
    uint64_t queued_seq = 0;
    bool stop = false;
    std::atomic<uint64_t> done_seq{0};
    std::thread worker;
    bool worker_running = false;

    // The worker's, or the caller's when there is no worker.
    SegmentCompressor compressor;
};

namespace {

void drop_ref(ENetPacket* p) {
    if (p != nullptr && --p->referenceCount == 0) enet_packet_destroy(p);
}

bool done(const MapTransferState& t, uint64_t seq) { return t.done_seq.load(std::memory_order_acquire) >= seq; }

bool stream_ready(const MapTransferState& t, int slot) { return done(t, t.streams[slot].seq); }

// Compresses the job's segments and, for a stream job, assembles the stream
// and cuts it into chunk packets. Runs on the worker (or in the caller).
void run_job(MapTransferState& t, Job& j) {
    bool ok = true;
    for (int i = 0; i < j.work_count; ++i) {
        const SegmentWork& w = j.work[i];
        const uint8_t* image = j.block + w.offset;
        ok = segment_compress(t.compressor, w.segment, image, w.length, image - w.dictionary_length,
                              w.dictionary_length) &&
             ok;
    }
    if (j.stream < 0) return;
    StreamSlot& out = t.streams[j.stream];
    const size_t n = ok ? segments_assemble(t.compressor, t.stream, t.stream_capacity) : 0;
    out.length = n;
    out.failed = n == 0;
    const size_t count = (n + kMapChunkPayload - 1) / kMapChunkPayload;
    const size_t bytes = sizeof(ChunkBlock) + count * (kMapChunkPayload + 1);
    void* pages = out.failed ? nullptr : platform_pages_alloc(bytes);
    if (pages == nullptr) {
        out.failed = true;
        return;
    }
    auto* block = new (pages) ChunkBlock{bytes, 0};
    uint8_t* data = reinterpret_cast<uint8_t*>(block + 1);
    out.chunks.reserve(count);
    for (size_t offset = 0; offset < n; offset += kMapChunkPayload, data += kMapChunkPayload + 1) {
        const size_t c = n - offset < kMapChunkPayload ? n - offset : kMapChunkPayload;
        data[0] = MapChunkMsg::kId;
        std::memcpy(data + 1, t.stream + offset, c);
        // Made here, off the frame; nothing else can see them before the
        // game thread takes the finished job.
        ENetPacket* packet = enet_packet_create(data, c + 1, MapChunkMsg::kDelivery | ENET_PACKET_FLAG_NO_ALLOCATE);
        if (packet == nullptr) {
            out.failed = true;
            break;
        }
        packet->userData = block;
        packet->freeCallback = chunk_destroyed;
        block->live += 1;
        packet->referenceCount = 1;
        out.chunks.push_back(packet);
    }
    if (block->live == 0) platform_pages_free(block, bytes);
}

void worker_main(MapTransferState* t) {
    // Compressing a segment takes milliseconds; a frame must not wait for it.
    platform_background_thread();
    uint64_t next = t->done_seq.load() + 1;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(t->lock);
            t->work_ready.wait(l, [&] { return t->stop || t->queued_seq >= next; });
            if (t->stop) return;
        }
        run_job(*t, t->jobs[next % kMaxJobs]);
        {
            std::lock_guard<std::mutex> l(t->lock);
            t->done_seq.store(next, std::memory_order_release);
        }
        t->idle.notify_all();
        ++next;
    }
}

void on_column_changed(void* context, int32_t column) {
    MapTransferState& t = *static_cast<MapTransferState*>(context);
    t.changed |= column < 0 ? ~uint64_t{0} : uint64_t{1} << segment_of_column(static_cast<uint32_t>(column));
    t.image_changed = true;
}

MapTransferState& state(Server& s) {
    if (!s.net.map_transfer) {
        s.net.map_transfer.reset(new MapTransferState);
        s.net.map_transfer->world = &s.world;
        s.world.watch.changed = on_column_changed;
        s.world.watch.context = s.net.map_transfer.get();
    }
    s.net.map_transfer->alloc = s.net.map_buffer_alloc != nullptr ? s.net.map_buffer_alloc : std::malloc;
    return *s.net.map_transfer;
}

bool ensure_buffers(Server& s, MapTransferState& t) {
    if (t.image != nullptr && t.stream != nullptr) return true;
    void* (*alloc)(size_t) = s.net.map_buffer_alloc != nullptr ? s.net.map_buffer_alloc : std::malloc;
    t.image = static_cast<uint8_t*>(alloc(kMapBufferSize));
    t.stream = t.image != nullptr ? static_cast<uint8_t*>(alloc(kMapBufferSize)) : nullptr;
    if (t.image != nullptr && t.stream != nullptr) return true;
    std::free(t.image);
    std::free(t.stream);
    t.image = nullptr;
    t.stream = nullptr;
    return false;
}

// Frees what finished jobs held; the shared buffer starts over once every
// job is done.
void reclaim(MapTransferState& t) {
    const uint64_t d = t.done_seq.load(std::memory_order_acquire);
    while (t.reclaimed_seq < d) {
        Job& j = t.jobs[(t.reclaimed_seq + 1) % kMaxJobs];
        std::free(j.heap);
        j.heap = nullptr;
        ++t.reclaimed_seq;
    }
    if (d + 1 == t.next_seq) t.image_used = 0;
}

size_t segment_bytes(const World& w, int k) {
    size_t n = 0;
    for (uint32_t i = static_cast<uint32_t>(k) * kSegmentColumns; i < static_cast<uint32_t>(k + 1) * kSegmentColumns; ++i)
        n += static_cast<size_t>(column_size(column_data(w, i)));
    return n;
}

size_t serialise_segment(const World& w, int k, uint8_t* out, size_t capacity) {
    return map_serialise_columns(w, static_cast<uint32_t>(k) * kSegmentColumns, kSegmentColumns, out, capacity);
}

// Copies the image bytes of every segment that must be compressed again (in
// runs, each behind the whole segment before it for the dictionary) and
// queues the job. False when there is no room for it.
bool queue_job(MapTransferState& t, const World& w, int stream) {
    const uint64_t seq = t.next_seq;
    if (seq - t.reclaimed_seq > static_cast<uint64_t>(kMaxJobs)) return false;
    Job& j = t.jobs[seq % kMaxJobs];
    j.work_count = 0;
    j.stream = stream;
    j.heap = nullptr;
    j.block = nullptr;

    const uint64_t todo = segments_to_compress(t.changed);
    size_t need = 0;
    for (int k = 0; k < kMapSegments; ++k) {
        if ((todo >> k & 1) == 0) continue;
        need += segment_bytes(w, k);
        if (k > 0 && (todo >> (k - 1) & 1) == 0) need += segment_bytes(w, k - 1);
    }
    if (need > 0) {
        if (need <= kMapBufferSize - t.image_used) {
            j.block = t.image + t.image_used;
            t.image_used += need;
        } else {
            j.heap = static_cast<uint8_t*>(t.alloc(need));
            if (j.heap == nullptr) return false;
            j.block = j.heap;
        }
    }
    size_t at = 0;
    size_t run_start = 0;
    for (int k = 0; k < kMapSegments; ++k) {
        if ((todo >> k & 1) == 0) continue;
        if (k == 0 || (todo >> (k - 1) & 1) == 0) {
            run_start = at;
            if (k > 0) at += serialise_segment(w, k - 1, j.block + at, need - at);
        }
        SegmentWork& sw = j.work[j.work_count++];
        sw.segment = k;
        sw.offset = at;
        sw.length = serialise_segment(w, k, j.block + at, need - at);
        sw.dictionary_length = at - run_start < kSegmentDictionary ? at - run_start : kSegmentDictionary;
        at += sw.length;
    }
    t.changed = 0;
    t.next_seq = seq + 1;
    if (t.worker_running) {
        {
            std::lock_guard<std::mutex> l(t.lock);
            t.queued_seq = seq;
        }
        t.work_ready.notify_one();
    } else {
        t.queued_seq = seq;
        run_job(t, j);
        t.done_seq.store(seq, std::memory_order_release);
        reclaim(t);
    }
    return true;
}

void unuse(MapTransferState& t, int slot) { t.streams[slot].users -= 1; }

// The stream of the map as it is now: the newest one when nothing changed
// since, else a new job. -1 when no room is left for one.
int try_current_stream(Server& s, MapTransferState& t) {
    if (!t.image_changed && t.latest_stream >= 0) return t.latest_stream;
    int slot = -1;
    for (int i = 0; i < kMaxStreams && slot < 0; ++i)
        if (!t.streams[i].in_use) slot = i;
    if (slot < 0) return -1;
    StreamSlot& st = t.streams[slot];
    st.in_use = true;
    st.users = 1;
    st.failed = false;
    st.length = 0;
    st.seq = t.next_seq;
    if (!queue_job(t, s.world, slot)) {
        st.in_use = false;
        st.users = 0;
        return -1;
    }
    if (t.latest_stream >= 0) unuse(t, t.latest_stream);
    t.latest_stream = slot;
    t.image_changed = false;
    return slot;
}

void sweep_streams(Server& s, MapTransferState& t);

// As try_current_stream; when no room is left for a job or a stream (jobs
// waiting with the shared buffer full and no memory for another block, or
// every slot taken), the frame waits for the worker: once it has done all it
// holds, the shared buffer takes any image of the map (it is as large as the
// store) and finished streams free their slots. Slower, but the map that the
// server holds always goes out.
int current_stream(Server& s, MapTransferState& t) {
    const int slot = try_current_stream(s, t);
    if (slot >= 0) return slot;
    if (t.worker_running) {
        std::unique_lock<std::mutex> l(t.lock);
        t.idle.wait(l, [&] { return t.done_seq.load() >= t.queued_seq; });
    }
    reclaim(t);
    sweep_streams(s, t);
    return try_current_stream(s, t);
}

[[noreturn]] void compression_failed(Server& s) {
    // Without the map no client can play: the process ends.
    show_text(s, kTextCompressFailed);
    std::exit(-1);
}

MapStartMsg map_start(const StreamSlot& st) {
    MapStartMsg start;
    start.total = static_cast<uint32_t>(st.length);
    return start;
}

constexpr size_t kNoLimit = ~size_t{0};

// Room in the client's ENet queue for more chunks, within what is left of
// the frame's share; no limit under the capture seam or without a peer.
size_t chunk_room(const Server& s, const MapTransferState& t, int player) {
    const ENetPeer* peer = s.game.players[player].peer;
    if (s.net.capture != nullptr || peer == nullptr) return kNoLimit;
    const size_t queued = enet_list_size(const_cast<ENetList*>(&peer->outgoingCommands));
    const size_t room = queued < kChunksQueuedPerClient ? kChunksQueuedPerClient - queued : 0;
    return room < t.chunk_budget ? room : t.chunk_budget;
}

// Queues the MapStart and as many chunks as there is room for; true when the
// last chunk is queued.
bool feed_stream(Server& s, MapTransferState& t, int player, HoldItem& it) {
    const StreamSlot& st = t.streams[it.stream];
    if (st.failed) compression_failed(s);
    if (it.next_chunk < 0) {
        send_message_to_player(s, player, map_start(st));
        it.next_chunk = 0;
    }
    const size_t room = chunk_room(s, t, player);
    size_t sent = 0;
    for (; static_cast<size_t>(it.next_chunk) < st.chunks.size() && sent < room; ++sent) {
        send_to_player(s, player, st.chunks[static_cast<size_t>(it.next_chunk)]);
        if (++it.next_chunk % kMapFlushEvery == 0) host_flush(s);
    }
    if (room != kNoLimit) t.chunk_budget -= sent;
    return static_cast<size_t>(it.next_chunk) == st.chunks.size();
}

void broadcast_stream(Server& s, MapTransferState& t, int slot) {
    const StreamSlot& st = t.streams[slot];
    if (st.failed) compression_failed(s);
    send_message_to_all(s, map_start(st));
    for (size_t i = 0; i < st.chunks.size(); ++i) {
        send_to_all_connected(s, st.chunks[i]);
        if ((i + 1) % kMapFlushEvery == 0) host_flush(s);
    }
}

void release(Server& s, MapTransferState& t, int player);

// The stream takes its place behind whatever the client is owed, and goes
// out as far as it can now.
void give_stream(Server& s, MapTransferState& t, int player, int slot) {
    Hold& h = t.holds[player];
    HoldItem item;
    item.stream = static_cast<int16_t>(slot);
    if (!hold_push(h, item)) {
        h.overflowed = true;
        return;
    }
    t.streams[slot].users += 1;
    release(s, t, player);
}

void forget(MapTransferState& t, int player) {
    Hold& h = t.holds[player];
    for (HoldItem* it = hold_front(h); it != nullptr; it = hold_front(h)) {
        if (it->packet != nullptr) drop_ref(it->packet);
        else unuse(t, it->stream);
        hold_pop(h);
    }
    hold_reset(h);
}

// Sends what the client is owed, up to a stream that is not ready yet.
void release(Server& s, MapTransferState& t, int player) {
    Hold& h = t.holds[player];
    h.releasing = true;
    for (HoldItem* it = hold_front(h); it != nullptr; it = hold_front(h)) {
        if (it->packet == nullptr) {
            if (!stream_ready(t, it->stream) || !feed_stream(s, t, player, *it)) break;
            unuse(t, it->stream);
        } else {
            send_to_player(s, player, it->packet);
            drop_ref(it->packet);
        }
        hold_pop(h);
    }
    h.releasing = false;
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

void sweep_streams(Server& s, MapTransferState& t) {
    for (StreamSlot& st : t.streams) {
        if (!st.in_use || !done(t, st.seq)) continue;
        if (st.failed) compression_failed(s);
        if (st.users > 0) continue;
        for (ENetPacket* p : st.chunks) drop_ref(p);
        st.chunks.clear();
        st.in_use = false;
    }
}

void shutdown(MapTransferState& t) {
    if (t.worker_running) {
        {
            std::lock_guard<std::mutex> l(t.lock);
            t.stop = true;
        }
        t.work_ready.notify_all();
        t.worker.join();
        t.worker_running = false;
    }
    for (int i = 0; i < kMaxPlayers; ++i) forget(t, i);
    for (StreamSlot& st : t.streams) {
        for (ENetPacket* p : st.chunks) drop_ref(p);
        st.chunks.clear();
        st.in_use = false;
        st.users = 0;
    }
    t.latest_stream = -1;
    t.image_changed = true;
    for (Job& j : t.jobs) {
        std::free(j.heap);
        j.heap = nullptr;
    }
    std::free(t.image);
    std::free(t.stream);
    t.image = nullptr;
    t.stream = nullptr;
    if (t.world != nullptr && t.world->watch.context == &t) {
        t.world->watch.changed = nullptr;
        t.world->watch.context = nullptr;
    }
}

bool valid_player(int player) { return player >= 0 && player < kMaxPlayers; }

}  // namespace

void MapTransferStateDelete::operator()(MapTransferState* t) const {
    if (t == nullptr) return;
    shutdown(*t);
    delete t;
}

size_t map_serialise(const World& w, uint8_t* out, size_t capacity) {
    return map_serialise_columns(w, 0, ColumnStore::kColumns, out, capacity);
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
    auto send = [&](ENetPacket* packet) {
        if (player < 0) send_to_all_connected(s, packet);
        else send_to_player(s, player, packet);
    };
    send(make_packet(w.bytes, w.length, MapStartMsg::kDelivery));
    int chunks = 0;
    for (size_t offset = 0; offset < length; offset += kMapChunkPayload) {
        const size_t c = length - offset < kMapChunkPayload ? length - offset : kMapChunkPayload;
        // Built straight into the packet: one copy of the compressed bytes.
        ENetPacket* packet = enet_packet_create(nullptr, c + 1, MapChunkMsg::kDelivery);
        if (packet == nullptr) continue;
        packet->data[0] = MapChunkMsg::kId;
        std::memcpy(packet->data + 1, stream + offset, c);
        send(packet);
        if (++chunks % kMapFlushEvery == 0) host_flush(s);
    }
}

void send_map(Server& s, int player) { send_map_with_capacity(s, player, kMapBufferSize); }

void send_map_with_capacity(Server& s, int player, size_t stream_capacity) {
    MapTransferState& t = state(s);
    s.stats.map_transfers += 1;
    const size_t capacity = stream_capacity < kMapBufferSize ? stream_capacity : kMapBufferSize;
    if (capacity != t.stream_capacity) {
        t.stream_capacity = capacity;
        t.image_changed = true;  // the newest stream was made under another limit
    }
    if (!ensure_buffers(s, t)) {
        drop_receivers(s, player);
        return;
    }
    const int slot = current_stream(s, t);
    if (slot < 0) {
        drop_receivers(s, player);
        return;
    }
    if (stream_ready(t, slot) && t.streams[slot].failed) compression_failed(s);
    if (player >= 0) {
        if (valid_player(player)) give_stream(s, t, player, slot);
        return;
    }
    // One broadcast when it can go at once; with the worker each client is
    // fed its share frame by frame.
    if (!t.worker_running && stream_ready(t, slot) && !map_transfer_any_holding(s)) {
        broadcast_stream(s, t, slot);
        return;
    }
    for (int i = 0; i < kMaxPlayers; ++i)
        if (s.game.players[i].in_use != 0) give_stream(s, t, i, slot);
}

bool map_transfer_start_worker(Server& s) {
    MapTransferState& t = state(s);
    if (t.worker_running) return true;
    t.stop = false;
    try {
        t.worker = std::thread(worker_main, &t);
    } catch (...) {
        return false;
    }
    t.worker_running = true;
    return true;
}

void map_transfer_poll(Server& s) {
    if (!s.net.map_transfer) return;
    MapTransferState& t = *s.net.map_transfer;
    reclaim(t);
    for (int i = 0; i < kMaxPlayers; ++i) {
        Hold& h = t.holds[i];
        if (h.overflowed) {
            // More was sent to it than a client can be owed while loading.
            forget(t, i);
            drop_receivers(s, i);
            continue;
        }
        if (h.kept > 0) release(s, t, i);
    }
    t.chunk_budget = kChunksPerFrame;  // the next frame's share, joins included
    sweep_streams(s, t);
    // Compress changes ahead of the next join while the worker is idle.
    if (t.worker_running && t.changed != 0 && t.next_seq == t.reclaimed_seq + 1 &&
        s.clock.server_clock >= t.next_handoff && t.image != nullptr) {
        queue_job(t, s.world, -1);
        t.next_handoff = s.clock.server_clock + kHandoffInterval;
    }
}

bool map_transfer_wait(Server& s, int timeout_ms) {
    if (!s.net.map_transfer) return true;
    MapTransferState& t = *s.net.map_transfer;
    if (!t.worker_running) return true;
    std::unique_lock<std::mutex> l(t.lock);
    return t.idle.wait_for(l, std::chrono::milliseconds(timeout_ms),
                           [&] { return t.done_seq.load() >= t.queued_seq; });
}

bool map_transfer_settle(Server& s, int timeout_ms) {
    const bool idle = map_transfer_wait(s, timeout_ms);
    // Clients fed from a real peer's queue need more than one poll.
    for (int i = 0; i <= kMaxPlayers && (i == 0 || map_transfer_any_holding(s)); ++i) map_transfer_poll(s);
    return idle;
}

void map_transfer_release(Server& s) { s.net.map_transfer.reset(); }

bool map_transfer_holding(const Server& s, int player) {
    if (!s.net.map_transfer || !valid_player(player)) return false;
    const Hold& h = s.net.map_transfer->holds[player];
    return h.kept > 0 && !h.releasing;
}

bool map_transfer_any_holding(const Server& s) {
    for (int i = 0; i < kMaxPlayers; ++i)
        if (map_transfer_holding(s, i)) return true;
    return false;
}

bool map_transfer_hold(Server& s, int player, ENetPacket* packet) {
    if (packet == nullptr || !map_transfer_holding(s, player)) return false;
    Hold& h = s.net.map_transfer->holds[player];
    HoldItem item;
    item.packet = packet;
    item.subject = static_cast<int16_t>(hold_subject(packet->data, packet->dataLength, packet->flags));
    packet->referenceCount += 1;
    if (!hold_push(h, item)) {
        packet->referenceCount -= 1;
        h.overflowed = true;  // dropped here; the client goes at the next poll
    }
    return true;
}

void map_transfer_forget(Server& s, int player) {
    if (!s.net.map_transfer || !valid_player(player)) return;
    forget(*s.net.map_transfer, player);
}
