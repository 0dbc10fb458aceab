// The map transfer, step by step, beside zlib alone on the same bytes.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/server.h"
#include "net/map_transfer.h"

namespace {

// A generated map, its image and its compressed stream, made once.
struct MapFixture {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    std::vector<uint8_t> image = std::vector<uint8_t>(kMapBufferSize);
    std::vector<uint8_t> stream = std::vector<uint8_t>(kMapBufferSize);
    size_t image_length = 0;
    size_t stream_length = 0;

    MapFixture() {
        map_generate(s->world, 1);
        image_length = map_serialise(s->world, image.data(), image.size());
        stream_length = map_compress(image.data(), image_length, stream.data(), stream.size());
    }
};

MapFixture& fixture() {
    static MapFixture f;
    return f;
}

// A game host with one client connected over loopback in slot 0.
struct Loopback {
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* to_client = nullptr;

    bool open(Server& s) {
        if (enet_initialize() != 0) return false;
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        server = enet_host_create(&address, 1, 1, 0, 0);
        client = enet_host_create(nullptr, 1, 1, 0, 0);
        if (server == nullptr || client == nullptr) return false;
        enet_host_compress_with_range_coder(server);
        enet_host_compress_with_range_coder(client);
        ENetAddress to = server->address;
        enet_address_set_host(&to, "127.0.0.1");
        enet_host_connect(client, &to, 1, 0);
        ENetEvent e;
        for (int i = 0; i < 500 && to_client == nullptr; ++i) {
            while (enet_host_service(client, &e, 1) > 0) {
            }
            while (enet_host_service(server, &e, 1) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT) to_client = e.peer;
            }
        }
        if (to_client == nullptr) return false;
        s.net.host = server;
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
            while (enet_host_service(server, &e, 0) > 0) {
            }
            bool any = false;
            while (enet_host_service(client, &e, 1) > 0) {
                any = true;
                if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
            }
            if (!any && enet_list_empty(&to_client->outgoingCommands) &&
                enet_list_empty(&to_client->sentReliableCommands))
                return;
        }
    }
};

Loopback& loopback() {
    static Loopback l;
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
        l.drain();
        state.ResumeTiming();
    }
    counters(state);
}
BENCHMARK(BM_Queue)->Unit(benchmark::kMillisecond);

// The whole send_map of one join: buffers, serialise, compress, queue.
static void BM_SendMap(benchmark::State& state) {
    MapFixture& f = fixture();
    Loopback& l = loopback();
    for (auto _ : state) {
        send_map(*f.s, 0);
        state.PauseTiming();
        l.drain();
        state.ResumeTiming();
    }
    counters(state);
}
BENCHMARK(BM_SendMap)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
