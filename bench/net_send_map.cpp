// The map transfer, step by step, beside zlib alone on the same bytes.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/server.h"
#include "net/chunk_compressor.h"
#include "net/map_segments.h"
#include "net/map_transfer.h"
#include "world/world.h"

namespace {

// A generated map, its image and its compressed stream, made once.
struct MapFixture {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    // BM_Serialise and compress2_seconds write into this buffer again, but image_length and
    // stream_length keep the values from the constructor.
    std::vector<uint8_t> image = std::vector<uint8_t>(kMapBufferSize);
    std::vector<uint8_t> stream = std::vector<uint8_t>(kMapBufferSize);
    size_t image_length = 0;
    size_t stream_length = 0;

    MapFixture() {
        // The order matters: the image is taken from the generated world, and the stream is made
        // from the image's first image_length bytes.
        map_generate(s->world, 1);
        image_length = map_serialise(s->world, image.data(), image.size());
        stream_length = map_compress(image.data(), image_length, stream.data(), stream.size());
    }
};

MapFixture& fixture() {
    // Built on the first call, which the benchmarks make before their timed loops, so generation
    // is not measured. They all share this one world, and block edits made by one join benchmark
    // are still there for the next.
    static MapFixture f;
    return f;
}

// A game host with one client connected over loopback in slot 0.
struct Loopback {
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    // The server's end of the connection; it stays null until the connect event arrives, and open
    // uses that as its test for success.
    ENetPeer* to_client = nullptr;

    bool open(Server& s) {
        if (enet_initialize() != 0) return false;
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        // Port 0 lets the system pick a free port, so the client's target is copied from
        // server->address afterwards and only its host part is replaced.
        address.port = 0;
        server = enet_host_create(&address, 1, 1, 0, 0);
        client = enet_host_create(nullptr, 1, 1, 0, 0);
        if (server == nullptr || client == nullptr) return false;
        enet_host_compress_with_range_coder(server);
        use_chunk_aware_compressor(server);  // as the server's game host
        // ENet discards compressed packets when the receiving host has no compressor, so the
        // client needs one that can read what the server sends.
        enet_host_compress_with_range_coder(client);
        ENetAddress to = server->address;
        enet_address_set_host(&to, "127.0.0.1");
        enet_host_connect(client, &to, 1, 0);
        ENetEvent e;
        // One thread plays both ends, so the two hosts are serviced in turn to carry the
        // handshake. Each waits up to 1 ms per round, so without any traffic 500 rounds give up
        // after about a second.
        for (int i = 0; i < 500 && to_client == nullptr; ++i) {
            while (enet_host_service(client, &e, 1) > 0) {
            }
            while (enet_host_service(server, &e, 1) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT) to_client = e.peer;
            }
        }
        if (to_client == nullptr) return false;
        s.net.host = server;
        // Slot 0 is filled in by hand so that map_queue and send_map, called with slot 0, have a
        // player with a live peer.
        Player& p = s.game.players[0];
        p.in_use = 1;
        p.id = 0;
        p.peer = to_client;
        return true;
    }

    // Lets the client take everything queued, so each round starts empty.
    void drain() {
        ENetEvent e;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            // A zero timeout sends what is queued and takes in acknowledgements without blocking;
            // the 1 ms wait on the client below paces the loop.
            while (enet_host_service(server, &e, 0) > 0) {
            }
            bool any = false;
            while (enet_host_service(client, &e, 1) > 0) {
                any = true;
                // ENet hands a received packet over to the caller, who has to destroy it.
                if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
            }
            // A quiet client is not enough: commands may still be unsent, or sent and not yet
            // acknowledged. The round ends when both lists are empty too, or silently at the 30
            // second deadline.
            if (!any && enet_list_empty(&to_client->outgoingCommands) &&
                enet_list_empty(&to_client->sentReliableCommands))
                return;
        }
    }
};

Loopback& loopback() {
    static Loopback l;
    // A static initialiser runs once, so later calls reuse the same connection and the same
    // result.
    static bool ready = l.open(*fixture().s);
    if (!ready) std::fprintf(stderr, "loopback ENet connection failed\n");
    return l;
}

void counters(benchmark::State& state) {
    state.counters["image_bytes"] = static_cast<double>(fixture().image_length);
    state.counters["compressed_bytes"] = static_cast<double>(fixture().stream_length);
}

}  // namespace

static void BM_Serialise(benchmark::State& state) {
    MapFixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(map_serialise(f.s->world, f.image.data(), f.image.size()));
    counters(state);
}
BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);

static void BM_Compress(benchmark::State& state) {
    MapFixture& f = fixture();
    // A separate output buffer leaves the fixture's stream intact for BM_Queue.
    std::vector<uint8_t> out(kMapBufferSize);
    for (auto _ : state) benchmark::DoNotOptimize(map_compress(f.image.data(), f.image_length, out.data(), out.size()));
    counters(state);
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);

// zlib by itself, as the reference for the compression step.
static void BM_Compress2Alone(benchmark::State& state) {
    MapFixture& f = fixture();
    std::vector<uint8_t> out(kMapBufferSize);
    for (auto _ : state) {
        // compress2 reads length as the room available and overwrites it with the compressed size,
        // so it is set afresh for each call.
        uLongf length = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &length, f.image.data(), static_cast<uLong>(f.image_length),
                                           Z_DEFAULT_COMPRESSION));
    }
    counters(state);
}
BENCHMARK(BM_Compress2Alone)->Unit(benchmark::kMillisecond);

// MapStart and the chunks queued on a real peer, with the flushes.
static void BM_Queue(benchmark::State& state) {
    MapFixture& f = fixture();
    Loopback& l = loopback();
    for (auto _ : state) {
        map_queue(*f.s, 0, f.stream.data(), f.stream_length);
        state.PauseTiming();
        // Draining is untimed, and it keeps one round's chunks from piling up behind the next.
        l.drain();
        state.ResumeTiming();
    }
    counters(state);
}
BENCHMARK(BM_Queue)->Unit(benchmark::kMillisecond);

namespace {

// The join's cost to the frame: CPU time of the calling thread only (the
// worker's compression runs beside it), measured around send_map at the
// admission and around the poll that queues the chunks once they are ready.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// compress2 of the map as it is now, the reference of the ratios.
double compress2_seconds(MapFixture& f) {
    // The length stays local because the world may have been edited since the fixture was built.
    const size_t n = map_serialise(f.s->world, f.image.data(), f.image.size());
    std::vector<uint8_t> out(kMapBufferSize);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t0 = thread_seconds();
        uLongf length = static_cast<uLongf>(out.size());
        compress2(out.data(), &length, f.image.data(), static_cast<uLong>(n), Z_DEFAULT_COMPRESSION);
        // The fastest of three runs is kept, as the one least disturbed by other work.
        best = std::min(best, thread_seconds() - t0);
    }
    return best;
}

uint32_t g_edit_seed = 99;
int next_below(int n) {
    // The product wraps modulo 2^32, and the shift drops the low bits, which repeat soonest. From
    // the starting seed 99 the state becomes 1178692198, shifted 4604266, so next_below(512) gives
    // 362. n must be positive.
    g_edit_seed = g_edit_seed * 1664525u + 1013904223u;
    return static_cast<int>((g_edit_seed >> 8) % static_cast<uint32_t>(n));
}

enum class Change { none, edits16, every_segment, load };

void change_map(World& w, Change c) {
    switch (c) {
        case Change::none: break;
        case Change::edits16:
            for (int i = 0; i < 16; ++i) {
                const int x = next_below(512), y = next_below(512), z = 20 + next_below(40);
                if (i % 2 == 0) build_block(w, x, y, z, 0x808080u);
                else remove_block(w, x, y, z);
            }
            break;
        case Change::every_segment:
            for (int k = 0; k < kMapSegments; ++k) {
                // Picks one random column inside segment k, so every segment gets an edit. Columns
                // are numbered row by row: column 1000 is x = 488, y = 1.
                const uint32_t column = static_cast<uint32_t>(k) * kSegmentColumns + static_cast<uint32_t>(next_below(kSegmentColumns));
                build_block(w, static_cast<int>(column % 512), static_cast<int>(column / 512), 1, 0x808080u);
            }
            break;
        case Change::load:
            // What a load tells the transfer: every column is new.
            world_column_changed(w, -1);
            break;
    }
    // Runs for every kind of change, before join_bench starts its clocks, so the upkeep after the
    // edits is not charged to the join.
    world_maintain(w);
}

// Each iteration changes the map, sends it to slot 0, waits for the worker, then polls and drains
// until nothing is held back. Only send_map and the polls count as main thread time; the wall time
// covers the waiting and draining as well.
void join_bench(benchmark::State& state, Change change) {
    MapFixture& f = fixture();
    Loopback& l = loopback();
    map_transfer_start_worker(*f.s);
    const double reference = compress2_seconds(f);
    // The previous join: the cache holds the map as it is.
    send_map(*f.s, 0);
    map_transfer_wait(*f.s, 60000);
    do {
        map_transfer_poll(*f.s);
        l.drain();
    } while (map_transfer_holding(*f.s, 0));
    double total = 0.0, ready = 0.0;
    for (auto _ : state) {
        change_map(f.s->world, change);
        const auto begin = std::chrono::steady_clock::now();
        double t0 = thread_seconds();
        send_map(*f.s, 0);
        double main_thread = thread_seconds() - t0;
        map_transfer_wait(*f.s, 60000);
        // The chunks go into ENet's queue a window at a time, one poll a
        // frame, as the client takes them.
        do {
            t0 = thread_seconds();
            map_transfer_poll(*f.s);
            main_thread += thread_seconds() - t0;
            l.drain();
        } while (map_transfer_holding(*f.s, 0));
        ready += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // The benchmarks below register with UseManualTime, so this value is what the library
        // reports as the iteration's time.
        state.SetIterationTime(main_thread);
        total += main_thread;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["compress2_ms"] = reference * 1e3;
    // Mean main thread time per join over the compress2 time: 0.2 s over 100 joins is 2 ms, and
    // against a 40 ms reference that gives 0.05.
    state.counters["vs_compress2"] = total / n / reference;
    state.counters["until_delivered_ms"] = ready / n * 1e3;
}

}  // namespace

static void BM_JoinUnchanged(benchmark::State& state) { join_bench(state, Change::none); }
BENCHMARK(BM_JoinUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_JoinAfter16Edits(benchmark::State& state) { join_bench(state, Change::edits16); }
BENCHMARK(BM_JoinAfter16Edits)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_JoinAfterEditsInEverySegment(benchmark::State& state) { join_bench(state, Change::every_segment); }
BENCHMARK(BM_JoinAfterEditsInEverySegment)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_JoinAfterMapLoad(benchmark::State& state) { join_bench(state, Change::load); }
BENCHMARK(BM_JoinAfterMapLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
