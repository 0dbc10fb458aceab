#include "join_timing.h"

#include <algorithm>
#include <cmath>

TimingFigures timing_figures(std::vector<double> values) {
    TimingFigures f;
    f.count = values.size();
    if (values.empty()) return f;
    std::sort(values.begin(), values.end());
    auto rank = [&](double q) {
        size_t r = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::max<size_t>(r, 1) - 1];
    };
    f.median = rank(0.5);
    f.p99 = rank(0.99);
    f.max = values.back();
    return f;
}

namespace {
void print_figures(std::FILE* to, const char* what, const TimingFigures& f) {
    std::fprintf(to, "join timing: %s for %zu bot(s): median %.3f s, 99th percentile %.3f s, maximum %.3f s\n", what,
                 f.count, f.median, f.p99, f.max);
}
}  // namespace

void print_join_timing(std::FILE* to, const std::vector<std::unique_ptr<Bot>>& bots) {
    std::vector<double> map, spawn;
    for (const auto& b : bots) {
        std::fprintf(to, "bot %d timing:", b->index);
        if (b->map_done_at > 0.0) {
            std::fprintf(to, " last map chunk %.3f s", b->map_done_at);
            map.push_back(b->map_done_at);
        } else {
            std::fprintf(to, " no map");
        }
        if (b->phase == Bot::Phase::playing) {
            std::fprintf(to, ", spawn %.3f s", b->joined_at);
            spawn.push_back(b->joined_at);
        } else {
            std::fprintf(to, ", no spawn");
        }
        std::fprintf(to, " after the connect request\n");
    }
    print_figures(to, "connect to last map chunk", timing_figures(map));
    print_figures(to, "connect to spawn", timing_figures(spawn));
}
