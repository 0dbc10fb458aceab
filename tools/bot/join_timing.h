#pragma once

// Join timing of a run of bots: for each bot, the seconds from its connect
// request to the last map chunk and to its own PlayerSpawn, and over the
// bots that got there the median, the 99th percentile and the maximum.

#include <cstdio>
#include <memory>
#include <vector>

#include "client/bot.h"

struct TimingFigures {
    size_t count = 0;
    double median = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

// Nearest-rank figures of the values (none: all zero).
TimingFigures timing_figures(std::vector<double> values);

// One line per bot, then one summary line each for the map and the spawn.
void print_join_timing(std::FILE* to, const std::vector<std::unique_ptr<Bot>>& bots);
