// What a decision point costs the handlers: a chat line relayed to 31
// players, a hit that deals damage, a block built and dug again, each through
// handle_message with the sends captured (no sockets). Argument 0: nobody
// listens; 1: a listener with no entries; 2: a listener whose entries let
// everything pass. The same file builds against a tree without the events
// (argument 0 only), which is how "over today" is measured: run both in one
// go and compare the medians. Goal: nobody listening, at most 10 ns over it.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "core/server.h"
#include "game/player_ops.h"
#include "net/game_host.h"
#if __has_include("protocol/messages.h")
#include "protocol/messages.h"
#else
#include "net/messages.h"  // the tree before the wire records moved
#endif

#if __has_include("game/events.h")
#include "game/events.h"
#define VXG_HAVE_EVENTS 1
#endif

namespace {

struct Scene {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    NetCapture capture;
    uint64_t bytes_sent = 0;

    Scene() {
        World& w = s->world;
        edit_window_allocate(w);
        edit_window_reset(w);
        map_generate(w, 1);
        map_index_columns(w);
        world_init(w);
        install_mode_hooks(s->game, 0);
        s->game.hooks.on_reset(*s);
        capture.context = this;
        capture.on_send = [](void* c, int, const uint8_t*, size_t n, uint32_t) {
            static_cast<Scene*>(c)->bytes_sent += n;
        };
        s->net.capture = &capture;
        for (int i = 0; i < kMaxPlayers; ++i) {
            Player& p = s->game.players[i];
            init_player(p, i, i % 2, 0, 2, 0, kDefaultBlockColour, "bench");
            const float x = i % 2 == 0 ? 200.0f : 203.0f;
            p.pos = Vec3{x, 256.0f, static_cast<float>(floor_height(w, 200, 256)) - 2.4f};
            p.eye = p.pos;
            p.forward = Vec3{i % 2 == 0 ? 1.0f : -1.0f, 0.0f, 0.0f};
            p.strafe = Vec3{0.0f, i % 2 == 0 ? 1.0f : -1.0f, 0.0f};
            p.height = Vec3{0.0f, 0.0f, 1.0f};
        }
    }
    ~Scene() { edit_window_release(s->world); }
};

#ifdef VXG_HAVE_EVENTS
bool pass_chat(void*, Server&, int, char*, size_t, bool) { return true; }
bool pass_block(void*, Server&, int, int, int, int, int) { return true; }
bool pass_hit(void*, Server&, int, int, int, int*) { return true; }
const EventListener kEmpty{};
const EventListener kPassing{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, pass_chat,  pass_block, pass_hit, nullptr, nullptr};
#endif

bool listen(Scene& sc, benchmark::State& state) {
    const int64_t mode = state.range(0);
#ifdef VXG_HAVE_EVENTS
    sc.s->game.events.listener = mode == 0 ? nullptr : mode == 1 ? &kEmpty : &kPassing;
    return true;
#else
    (void)sc;
    if (mode != 0) state.SkipWithError("no events in this tree");
    return mode == 0;
#endif
}

void BM_Chat(benchmark::State& state) {
    Scene sc;
    if (!listen(sc, state)) return;
    ChatMessageMsg m;
    m.kind = 1;
    std::strcpy(m.text, "a line of chat of an ordinary length");
    const Wire<ChatMessageMsg> w = wire(m);
    for (auto _ : state) {
        sc.s->game.players[0].flood_count = 0;
        handle_message(*sc.s, 0, w.bytes, w.length);
    }
    benchmark::DoNotOptimize(sc.bytes_sent);
}

void BM_Hit(benchmark::State& state) {
    Scene sc;
    if (!listen(sc, state)) return;
    Player& shooter = sc.s->game.players[0];
    Player& target = sc.s->game.players[1];
    shooter.primary_fire = 1;
    HitReportMsg m;
    m.target = 1;
    m.kind = 3;  // legs: never a kill
    const Wire<HitReportMsg> w = wire(m);
    for (auto _ : state) {
        target.health = 100;
        handle_message(*sc.s, 0, w.bytes, w.length);
    }
    if (target.health == 100) state.SkipWithError("the hit dealt nothing");
    benchmark::DoNotOptimize(sc.bytes_sent);
}

void BM_BuildAndDig(benchmark::State& state) {
    Scene sc;
    if (!listen(sc, state)) return;
    Player& p = sc.s->game.players[0];
    const int top = floor_height(sc.s->world, 200, 256);
    BlockActionMsg build;
    build.kind = 0;
    build.x = 200;
    build.y = 256;
    build.z = top - 1;
    BlockActionMsg dig = build;
    dig.kind = 1;
    const Wire<BlockActionMsg> wb = wire(build);
    const Wire<BlockActionMsg> wd = wire(dig);
    for (auto _ : state) {
        p.flood_count = 0;
        p.blocks = 50;
        p.tool = 1;
        handle_message(*sc.s, 0, wb.bytes, wb.length);
        p.tool = 0;
        handle_message(*sc.s, 0, wd.bytes, wd.length);
        world_maintain(sc.s->world);
    }
    benchmark::DoNotOptimize(sc.bytes_sent);
}

}  // namespace

BENCHMARK(BM_Chat)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Hit)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_BuildAndDig)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_MAIN();
