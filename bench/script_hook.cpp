#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/thread_clock.h"
#include "script/script_host.h"
#include "support/alloc_counter.h"

// What scripts cost the game thread: a decision point that nobody listens
// to, a trivial Lua hook, the fair-play hook, the chat hook answering in its
// three ways, a chat command, and how long an endless loop in a hook runs before it is stopped.

namespace {

struct BenchServices : ScriptServices {
    std::string name = "Bench";
    void say(std::string_view) override {}
    void team_say(int, std::string_view) override {}
    void tell(int, std::string_view) override {}
    void kick(int, std::string_view) override {}
    void set_health(int, int) override {}
    void teleport(int, float, float, float) override {}
    void refill(int) override {}
    int64_t block(int, int, int) override { return -1; }
    bool build(int, int, int, uint32_t) override { return true; }
    bool dig(int, int, int) override { return true; }
    void console(std::string_view, std::string&) override {}
    void log(std::string_view) override {}
    bool player(int slot, ScriptPlayerView& v) override {
        if (slot != 3) return false;
        v = ScriptPlayerView{};
        v.id = 3;
        v.generation = 1;
        v.name = name.c_str();
        return true;
    }
    double time() override { return 0.0; }
    std::string_view map() override { return "vxl/bench.vxl"; }
    std::string_view mode() override { return "ctf"; }
    int team_score(int) override { return 0; }
    bool base(int, float&, float&, float&) override { return false; }
    int max_players() override { return 32; }
    bool builtin_command(std::string_view) override { return false; }
};

// A server folder with one script in it, and a host that has loaded it.
struct Loaded {
    std::filesystem::path dir;
    BenchServices services;
    ScriptHost host;
    explicit Loaded(const std::string& source) {
        dir = std::filesystem::temp_directory_path() / ("vxg_bench_script_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "scripts");
        std::ofstream(dir / "scripts" / "bench.lua") << source;
        host.services = &services;
        host.options.folder = dir.string();
        host.options.config_path = (dir / "none.ini").string();
        host.options.names = {source.empty() ? std::string() : std::string("bench")};
        if (source.empty()) host.options.names.clear();
        script_load_all(host);
        if (!source.empty() && !script_status(host, 0).running) std::fprintf(stderr, "bench script did not load\n");
    }
    ~Loaded() {
        script_unload_all(host);
        std::filesystem::remove_all(dir);
    }
};

void report_allocations(benchmark::State& state, size_t before) {
    state.counters["allocs_per_call"] =
        static_cast<double>(allocation_count() - before) / static_cast<double>(state.iterations());
}

// The cost when no script listens: what every decision point pays.
void BM_NoListener(benchmark::State& state) {
    Loaded l("");
    const size_t before = allocation_count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(script_on_chat(l.host, 3, "hello", false));
        benchmark::DoNotOptimize(script_on_block(l.host, 3, 1, 10, 10, 40));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_NoListener);

// The check alone, as the game's events module makes it before a call.
void BM_ListenCheck(benchmark::State& state) {
    Loaded l("function on_chat() end");
    for (auto _ : state) {
        benchmark::DoNotOptimize(script_listens(l.host, ScriptHook::Block));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ListenCheck);

void BM_TrivialHook(benchmark::State& state) {
    Loaded l("function on_join(p) end");
    const size_t before = allocation_count();
    for (auto _ : state) script_on_join(l.host, 3);
    report_allocations(state, before);
}
BENCHMARK(BM_TrivialHook);

// A hook that reads a field of its player handle.
void BM_HookReadsPlayer(benchmark::State& state) {
    Loaded l("function on_spawn(p) local n = p.name end");
    const size_t before = allocation_count();
    for (auto _ : state) script_on_spawn(l.host, 3);
    report_allocations(state, before);
}
BENCHMARK(BM_HookReadsPlayer);

// The fair-play hook: a player and the rule's name, as a flag hands them over.
void BM_SuspectHook(benchmark::State& state) {
    Loaded l("function on_suspect(p, rule) local r = rule end");
    const size_t before = allocation_count();
    for (auto _ : state) script_on_suspect(l.host, 3, "sight");
    report_allocations(state, before);
}
BENCHMARK(BM_SuspectHook);

void BM_ChatHook(benchmark::State& state) {
    static const char* const kBodies[] = {"", "return false", "return text .. '!'"};
    Loaded l(std::string("function on_chat(p, text, team) ") + kBodies[state.range(0)] + " end");
    const size_t before = allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(script_on_chat(l.host, 3, "hello all", false));
    report_allocations(state, before);
    state.SetLabel(state.range(0) == 0 ? "pass" : (state.range(0) == 1 ? "drop" : "replace"));
}
BENCHMARK(BM_ChatHook)->DenseRange(0, 2);

void BM_Command(benchmark::State& state) {
    Loaded l("server.command('ratio', function(p, args) return p.name .. ' ' .. #args end)");
    for (auto _ : state) benchmark::DoNotOptimize(script_on_command(l.host, 3, "ratio 3"));
}
BENCHMARK(BM_Command);

// `while true do end` in a hook: the wall and processor time from the call to
// its return, against the 5 ms limit (of processor time). The script is loaded again every eight calls, as
// ten failures in a minute would disable it.
void BM_EndlessLoopStopped(benchmark::State& state) {
    std::vector<double> ms, cpu_ms;  // wall and processor time of each call
    Loaded l("function on_join(p) while true do end end");
    int calls = 0;
    for (auto _ : state) {
        if (++calls % 8 == 0) {
            state.PauseTiming();
            script_load_all(l.host);
            state.ResumeTiming();
        }
        const auto begin = std::chrono::steady_clock::now();
        const int64_t cpu_begin = platform_thread_cpu_ns();
        script_on_join(l.host, 3);
        cpu_ms.push_back(static_cast<double>(platform_thread_cpu_ns() - cpu_begin) * 1e-6);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu_ms.begin(), cpu_ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    state.counters["cpu_median_ms"] = cpu_ms[cpu_ms.size() / 2];
    state.counters["cpu_max_ms"] = cpu_ms.back();
}
BENCHMARK(BM_EndlessLoopStopped)->Iterations(200)->Unit(benchmark::kMillisecond);

// The dearest pattern match a script is allowed (its worst case just under
// the budget): "(.-)b" over 705 bytes without a b.
void BM_PatternAtTheBudget(benchmark::State& state) {
    Loaded l("s = string.rep('a', 705)\nfunction on_join(p) string.find(s, '(.-)b') end");
    for (auto _ : state) script_on_join(l.host, 3);
    state.counters["errors"] = script_status(l.host, 0).errors;
}
BENCHMARK(BM_PatternAtTheBudget)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
