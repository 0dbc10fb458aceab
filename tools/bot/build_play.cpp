#include "build_play.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "build_behaviour.h"
#include "client/bot.h"
#include "game/movement.h"

namespace {

constexpr float kThere = 6.0f;         // close enough to a territory to hold it
constexpr double kWeaponBack = 0.4;    // seconds with spade or block before the weapon returns
constexpr float kSeekEnemy = 250.0f;   // an enemy this near draws a bot off the territory it holds

struct BuildPlay {
    BuildState st;
    std::mt19937 rng;
    double weapon_back = 0.0;  // client clock; 0 = the weapon is held
    double next_turn = 0.0;
    double last_jump = -10.0;
    uint32_t strafe = 0;
    double last_walk = -1.0;  // client clock of the last walking step
};

int g_slot = -1;

BuildPlay& state_of(Bot& b, BotPlay& p, int slot) {
    if (p.ext.size() <= static_cast<size_t>(slot)) p.ext.resize(static_cast<size_t>(slot) + 1);
    if (!p.ext[slot].has_value()) {
        BuildPlay bp;
        bp.st.map_taken = true;  // the ground is the shared map, not a TopMap of its own
        bp.rng.seed(static_cast<uint32_t>(b.index) * 7919u + p.rng);
        p.ext[slot] = std::move(bp);
    }
    return *std::any_cast<BuildPlay>(&p.ext[slot]);
}

// The body is the one account of position, life, team and tool.
void sync_from_body(const Bot& b, const BotPlay& p, BuildState& st) {
    st.world = p.map && p.map->image_size != 0 ? p.map->world.get() : nullptr;
    st.pos = p.body.pos;
    st.alive = p.alive;
    st.team = b.team;
    st.tool = p.body.tool;
    if (b.own_id >= 0) st.own_id = b.own_id;
}

void on_packet(Bot& b, BotPlay& p, int slot, const Received& r) {
    BuildPlay& bp = state_of(b, p, slot);
    build_observe(bp.st, r, *b.client);
    if (r.id == kMsgPlayerSpawn) {
        PlayerSpawnMsg m;
        // A team change shows in the next spawn; the body takes its team from b.team.
        if (read_message(r.bytes.data(), r.bytes.size(), m) && m.player_id == b.own_id && b.own_id >= 0 &&
            (m.team == 0 || m.team == 1))
            b.team = m.team;
    }
}

// Walks toward the territory to take; true while it has the bot's legs.
bool walk_to_territory(Bot& b, BotPlay& p, BuildPlay& bp, double now, bool enemy_in_sight) {
    Vec3 target;
    if (!build_target(bp.st, target)) return false;
    if (enemy_in_sight) return false;  // fight first
    Player& q = p.body;
    const float dx = target.x - q.pos.x, dy = target.y - q.pos.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Every client knows where everyone is: an enemy nearer than the
    // territory (or near the one held) is the fight to look for, and random
    // fighting walks there.
    const int enemy = bot_nearest_enemy(b, p, false);
    if (enemy >= 0) {
        const float ex = p.others[enemy].pos.x - q.pos.x, ey = p.others[enemy].pos.y - q.pos.y;
        const float ed = std::sqrt(ex * ex + ey * ey);
        if (ed < len || (!(len > kThere) && ed < kSeekEnemy)) return false;
    }
    if (!(len > kThere)) {
        p.keys = 0;  // hold the territory
        return true;
    }
    uint32_t keys = kKeyForward;
    if (now >= bp.next_turn) {
        bp.strafe = bot_random_int(p, 3) == 0 ? (bot_random_int(p, 2) == 0 ? kKeyLeft : kKeyRight) : 0;
        bp.next_turn = now + 1.0 + 2.0 * bot_random(p);
    }
    if (bot_stuck(p)) {
        // Stuck: jump (once in a while: nobody hops against a wall) and slide aside.
        if (now - bp.last_jump > 2.0) {
            keys |= kKeyJump;
            bp.last_jump = now;
        }
        bp.strafe = bot_random_int(p, 2) == 0 ? kKeyLeft : kKeyRight;
        bp.next_turn = now + 1.0;
    }
    // The view turns to the territory at a person's pace.
    bot_turn_view(q, std::atan2(dy, dx), 0.0f, bp.last_walk < 0.0 ? 0.0 : now - bp.last_walk);
    bp.last_walk = now;
    p.keys = keys | bp.strafe;
    return true;
}

bool step(Bot& b, BotPlay& p, int slot) {
    BuildPlay& bp = state_of(b, p, slot);
    BuildState& st = bp.st;
    sync_from_body(b, p, st);
    if (!p.random_play || !p.alive || !p.map) return false;
    if (bot_cheat_hunts(p.cheat)) return false;
    GameClient& c = *b.client;
    const double now = c.now();
    if (bp.weapon_back > 0.0 && now >= bp.weapon_back) {
        if (p.body.tool == 2 || c.send_tool(2)) p.body.tool = 2;
        bp.weapon_back = 0.0;
    }
    // Nobody builds with an enemy in sight: he fights (with the gun).
    const bool enemy_in_sight = bot_nearest_enemy(b, p, true) >= 0;
    if (now >= st.next_action && !enemy_in_sight) {
        build_swarm_step(c, st, bp.rng, now);
        if (st.tool != p.body.tool) {
            p.body.tool = st.tool;
            bp.weapon_back = now + kWeaponBack;
        }
    }
    return walk_to_territory(b, p, bp, now, enemy_in_sight);
}

std::string report(const Bot&, const BotPlay& p, int slot) {
    const BuildState& st = std::any_cast<const BuildPlay&>(p.ext[static_cast<size_t>(slot)]).st;
    char line[200];
    std::snprintf(line, sizeof line,
                  "building sent build %llu dig %llu stack %llu, relayed back build %llu dig %llu stack %llu; "
                  "chat sent %llu",
                  static_cast<unsigned long long>(st.sent_kind[0]), static_cast<unsigned long long>(st.sent_kind[1]),
                  static_cast<unsigned long long>(st.sent_kind[2]),
                  static_cast<unsigned long long>(st.relayed_kind[0]),
                  static_cast<unsigned long long>(st.relayed_kind[1]),
                  static_cast<unsigned long long>(st.relayed_kind[2]),
                  static_cast<unsigned long long>(st.chat_sent));
    return line;
}

// --- script verbs --------------------------------------------------------

std::string line_of(const BotAction& a) {
    std::string line = a.verb;
    for (const std::string& s : a.args) line += " " + s;
    return line;
}

std::string verb_check(const BotAction& a) {
    BuildCommand cmd;
    std::string error;
    return parse_build_command(line_of(a), cmd, error) ? "" : error;
}

bool verb_run(Bot& b, BotPlay& p, const BotAction& a) {
    BuildCommand cmd;
    std::string error;
    if (!parse_build_command(line_of(a), cmd, error)) return true;  // checked when read
    const bool block = cmd.verb == BuildCommand::Verb::dig || cmd.verb == BuildCommand::Verb::build ||
                       cmd.verb == BuildCommand::Verb::stack;
    if (block && !p.alive) return false;  // a dead player's action is ignored: wait for the spawn
    BuildPlay& bp = state_of(b, p, g_slot);
    sync_from_body(b, p, bp.st);
    run_build_command(*b.client, bp.st, cmd);
    p.body.tool = bp.st.tool;
    return true;
}

}  // namespace

void build_play_register() {
    if (g_slot >= 0) return;
    // Before random fighting (100), which it leaves the bot to when an enemy is in sight.
    g_slot = bot_add_behaviour("build", step, 50);
    bot_behaviour_hooks(g_slot, on_packet, report);
    static const BotVerb verbs[] = {
        {"dig", "dig X Y Z  (with the spade)", 3, 3, verb_check, verb_run},
        {"build", "build X Y Z  (a block in the bot's colour)", 3, 3, verb_check, verb_run},
        {"stack", "stack X Y Z  (remove the stack with the spade)", 3, 3, verb_check, verb_run},
        {"say", "say TEXT", 1, 100, verb_check, verb_run},
        {"teamsay", "teamsay TEXT", 1, 100, verb_check, verb_run},
        {"team", "team 0|1", 1, 1, verb_check, verb_run},
        {"weapon", "weapon 0|1|2", 1, 1, verb_check, verb_run},
        {"colour", "colour RRGGBB", 1, 1, verb_check, verb_run},
    };
    for (const BotVerb& v : verbs) bot_add_verb(v);
}

const BuildState* build_play_state(const BotPlay& p) {
    if (g_slot < 0 || p.ext.size() <= static_cast<size_t>(g_slot) || !p.ext[g_slot].has_value()) return nullptr;
    return &std::any_cast<const BuildPlay&>(p.ext[static_cast<size_t>(g_slot)]).st;
}
