#include "churn.h"

#include <cstdio>
#include <string>

#include "client/bot.h"

namespace {

// One leave in this many goes silent: enough to keep the server's time-outs
// busy, few enough that the slots held meanwhile stay few.
constexpr int kSilentOneIn = 8;
// A silent leaver comes back once the server has surely timed it out (ENet
// gives up on a peer within 30 s), so that a full server has its slot again.
constexpr double kAwayAfterSilent = 32.0;

struct ChurnState {
    double next_leave = -1.0;  // client clock; -1: set at the next tick in play
    int polite = 0, silent = 0;
};

const BotSettings* g_settings = nullptr;
double g_mean = 0.0;
int g_slot = -1;
ChurnTotals g_totals;

ChurnState& state_of(BotPlay& p, int slot) {
    if (!p.ext[static_cast<size_t>(slot)].has_value()) p.ext[static_cast<size_t>(slot)] = ChurnState{};
    return *std::any_cast<ChurnState>(&p.ext[static_cast<size_t>(slot)]);
}

bool step(Bot& b, BotPlay& p, int slot) {
    if (g_settings == nullptr || !(g_mean > 0.0)) return false;
    ChurnState& st = state_of(p, slot);
    const double now = b.client->now();
    if (st.next_leave < 0.0) {
        // Counted from the join, so that a slow rejoin does not make the next leave due at once.
        st.next_leave = now + g_mean * (0.5 + bot_random(p));
        return false;
    }
    if (now < st.next_leave) return false;
    const bool tell = bot_random_int(p, kSilentOneIn) != 0;
    (tell ? st.polite : st.silent) += 1;
    (tell ? g_totals.polite : g_totals.silent) += 1;
    st.next_leave = -1.0;
    bot_reconnect(b, *g_settings, tell, tell ? 0.0 : kAwayAfterSilent);
    return true;  // nothing else this tick: the bot is no longer in the game
}

std::string report(const Bot&, const BotPlay& p, int slot) {
    const ChurnState& st = std::any_cast<const ChurnState&>(p.ext[static_cast<size_t>(slot)]);
    char line[96];
    std::snprintf(line, sizeof line, "left %d times (%d without a word)", st.polite + st.silent, st.silent);
    return line;
}

}  // namespace

void churn_register(const BotSettings& settings, double mean_seconds) {
    if (!(mean_seconds > 0.0) || g_slot >= 0) return;
    g_settings = &settings;
    g_mean = mean_seconds;
    // Before everything else: a bot about to leave does nothing more.
    g_slot = bot_add_behaviour("churn", step, 10);
    bot_behaviour_hooks(g_slot, nullptr, report);
}

ChurnTotals churn_totals() { return g_totals; }
