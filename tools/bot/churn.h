#pragma once

// Bots that leave and come back: each playing bot, at random intervals
// around a mean, leaves the server (now and then without a word, so that the
// server must time the connection out; such a bot comes back 32 s later) and
// connects, takes the map and joins again.

struct BotSettings;

// Registers the behaviour once; `mean_seconds` <= 0 leaves it off. The
// settings are those the bots connect with and must outlive the run.
void churn_register(const BotSettings& settings, double mean_seconds);

// Leaves that told the server, and leaves without a word, over all bots.
struct ChurnTotals {
    unsigned long long polite = 0, silent = 0;
};
ChurnTotals churn_totals();
