/*
 * Keeps a bot's picture of the game in one BuildState and turns it into block, chat, team and
 * weapon messages. Received packets update that state through build_observe, the planners read
 * position and ground from it to pick voxels, and the bot_ functions send through GameClient and
 * then adjust it without waiting for the server's echo. Ground comes from a shared World when one
 * is set, else from a TopMap decoded out of the map image and patched by relayed actions. z grows
 * downward, so a smaller top is higher ground. own_id must be known before spawn, kill and restock
 * messages can be matched to the bot.
 */
#include "build_behaviour.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "world/column_store.h"
#include "world/queries.h"

namespace {

constexpr int kSpade = 0;
constexpr int kBlockTool = 1;
constexpr int kReach = 3;  // the server allows 4.0 per axis from the centre
constexpr double kActionPause = 1.2;

// z stops at 62, so layer 63 is never a target. The -1 that ground_at gives for unknown ground
// fails here too, which spares the planners a check of their own.
bool in_box(int x, int y, int z) { return x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 && z < 63; }

// st.tool changes only after a successful send, so a failed tool change is tried again at the next
// action.
bool use_tool(GameClient& c, BuildState& st, int tool) {
    if (st.tool == tool) return true;
    if (!c.send_tool(static_cast<uint8_t>(tool))) return false;
    st.tool = tool;
    return true;
}

// The bounds come first, so a refused target does not cost a tool change. kind indexes sent_kind
// and must stay in 0..2. If the block message fails after the tool message went out, the new tool
// stays recorded but no counter moves.
bool action(GameClient& c, BuildState& st, int tool, uint8_t kind, int x, int y, int z) {
    if (!in_box(x, y, z)) return false;
    if (!use_tool(c, st, tool)) return false;
    if (!c.send_block_action(kind, x, y, z)) return false;
    st.actions_sent += 1;
    st.sent_kind[kind] += 1;
    return true;
}

bool chat(GameClient& c, BuildState& st, uint8_t kind, const std::string& text) {
    if (!c.send_chat(kind, text.c_str())) return false;
    st.chat_sent += 1;
    return true;
}

// A column next to the bot (not its own, so it does not dig its footing).
bool pick_column(const BuildState& st, std::mt19937& rng, int& x, int& y) {
    if (st.world == nullptr && !st.ground.ready()) return false;
    const int bx = static_cast<int>(std::floor(st.pos.x));
    const int by = static_cast<int>(std::floor(st.pos.y));
    for (int tries = 0; tries < 8; ++tries) {
        // Offsets run from -2 to 2: a bot at x 10.9 stands in column 10 and gets 8 to 12. The
        // bot's own column and columns off the map each use up a try, so this can fail even with
        // ground known.
        const int dx = static_cast<int>(rng() % 5) - 2;
        const int dy = static_cast<int>(rng() % 5) - 2;
        if (dx == 0 && dy == 0) continue;
        x = bx + dx;
        y = by + dy;
        if (x >= 0 && x < 512 && y >= 0 && y < 512) return true;
    }
    return false;
}

// Measures to the voxel's centre on each axis by itself. With pos.z 37.6, voxel z 40 has its
// centre at 40.5, 2.9 away, and passes; z 41 is 3.9 away and fails. Columns from pick_column are
// at most 2.5 away sideways, so for the planners the height decides.
bool within_reach(const BuildState& st, int x, int y, int z) {
    return std::fabs(static_cast<float>(x) + 0.5f - st.pos.x) <= kReach &&
           std::fabs(static_cast<float>(y) + 0.5f - st.pos.y) <= kReach &&
           std::fabs(static_cast<float>(z) + 0.5f - st.pos.z) <= kReach;
}

}  // namespace

int ground_at(const BuildState& st, int x, int y) {
    if (x < 0 || x >= 512 || y < 0 || y >= 512) return -1;
    if (st.world != nullptr) return floor_height(*st.world, x, y);
    return st.ground.ready() ? st.ground.at(x, y) : -1;
}

// Works on a local array and moves it into m only after the last column, so an image that ends
// early leaves m as it was.
bool top_map_from_image(TopMap& m, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> top(ColumnStore::kColumns);
    size_t at = 0;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        // Walk the spans of one column; its first header holds the floor.
        if (at + 4 > image.size()) return false;
        top[i] = image[at + kSpanTop];
        size_t span = at;
        while (image[span + kSpanNext] != 0) {
            // The next field counts 4-byte words from this header to the following one; 0 marks
            // the column's last span.
            span += 4u * image[span + kSpanNext];
            if (span + 4 > image.size()) return false;
        }
        // The last span has no next field to jump by, so its length comes from its colour run: one
        // header word plus one word per voxel, both ends included. Top 30 and end 33 give run 3,
        // so 5 words or 20 bytes. An empty run, end one less than top, gives just the header. The
        // floor of one word keeps the walk moving forward.
        const int run = image[span + kSpanTopEnd] - image[span + kSpanTop];
        at = span + 4u * static_cast<size_t>(run + 2 > 0 ? run + 2 : 1);
        // Equality is allowed, since the last column may end exactly at the end of the image.
        if (at > image.size()) return false;
    }
    m.top = std::move(top);
    return true;
}

// Does nothing while the map is not ready, which is also the case for a bot that uses a shared
// World. The box check must precede the indexing, because the coordinates come from a packet.
void top_map_apply(TopMap& m, const BlockActionMsg& a) {
    if (!m.ready() || !in_box(a.x, a.y, a.z)) return;
    uint8_t& t = m.top[static_cast<size_t>(a.x) + 512u * static_cast<size_t>(a.y)];
    switch (a.kind) {
        case 0:
            // Only a block above the present top changes it; one placed under an overhang leaves
            // it alone.
            if (a.z < t) t = static_cast<uint8_t>(a.z);
            break;
        case 1:
            // The ground below is taken to go on: good enough to aim at.
            if (a.z == t && t < 63) t = static_cast<uint8_t>(t + 1);
            break;
        case 2:
            // A stack action covers z-1 to z+1. With top 30 and z 31 the top drops to 33; a top
            // outside those three voxels is not touched. The cap holds z 62 at 63 instead of 64.
            if (t >= a.z - 1 && t <= a.z + 1) t = static_cast<uint8_t>(std::min(a.z + 2, 63));
            break;
        default:
            break;
    }
}

void build_join(BuildState& st, const GameClient& c, int team, Vec3 spawn) {
    st.own_id = c.own_id();
    st.team = team;
    st.alive = true;
    st.pos = Vec3{spawn.x, spawn.y, spawn.z - 2.4f};
    st.tool = 2;
    st.blocks = 50;
    // map_taken is set only when decoding succeeds, so a map that was not ready here gets another
    // chance at the next GameState.
    if (!st.map_taken && c.map().complete()) st.map_taken = top_map_from_image(st.ground, c.map().image);
}

void build_observe(BuildState& st, const Received& r, const GameClient& c) {
    const uint8_t* d = r.bytes.data();
    const size_t n = r.bytes.size();
    switch (r.id) {
        case kMsgGameState: {
            GameStateMsg m;
            if (!read_message(d, n, m)) break;
            st.own_id = m.player_id;
            st.game_mode = m.game_mode;
            // Cleared in every mode, so no territories from an earlier game remain when the mode
            // changes.
            st.territories.clear();
            if (m.game_mode == 1) {
                for (uint32_t i = 0; i < m.tc.count && i < kStateTerritories; ++i)
                    st.territories.push_back(Territory{m.tc.territory[i].pos, m.tc.territory[i].owner});
            }
            if (!st.map_taken && c.map().complete()) st.map_taken = top_map_from_image(st.ground, c.map().image);
            break;
        }
        case kMsgBlockAction: {
            BlockActionMsg m;
            if (!read_message(d, n, m)) break;
            // Every player's action changes the ground; only the counters below are limited to the
            // bot's own.
            top_map_apply(st.ground, m);
            if (m.player_id == st.own_id) {
                st.actions_relayed += 1;
                // relayed_kind has three entries, so a kind beyond them counts in the total alone.
                if (m.kind < 3) st.relayed_kind[m.kind] += 1;
            }
            break;
        }
        case kMsgPlayerSpawn: {
            PlayerSpawnMsg m;
            if (!read_message(d, n, m) || m.player_id != st.own_id) break;
            st.alive = true;
            st.team = m.team;
            st.weapon = m.weapon;
            st.pos = Vec3{m.pos.x, m.pos.y, m.pos.z - 2.4f};
            // A spawn resets tool, stock and colour together, so a colour set earlier has to be
            // sent again after a respawn.
            st.tool = 2;
            st.blocks = 50;
            st.colour = 0x7F7F7F;
            break;
        }
        case kMsgKillNotice: {
            KillNoticeMsg m;
            if (read_message(d, n, m) && m.victim == st.own_id) st.alive = false;
            break;
        }
        case kMsgRestock: {
            RestockMsg m;
            if (read_message(d, n, m) && m.player_id == st.own_id) st.blocks = 50;
            break;
        }
        case kMsgObjectiveUpdate: {
            ObjectiveUpdateMsg m;
            if (!read_message(d, n, m) || st.game_mode != 1) break;
            // Updates may arrive for an index not yet held. Any gap is filled with neutral entries
            // until their own updates come.
            if (m.index >= st.territories.size()) st.territories.resize(m.index + 1u);
            st.territories[m.index] = Territory{m.pos, m.owner};
            break;
        }
        case kMsgTerritoryCapture: {
            TerritoryCaptureMsg m;
            if (!read_message(d, n, m) || m.index >= st.territories.size()) break;
            // A win lays out a new row: the ObjectiveUpdates that follow tell it.
            if (m.wins == 0) st.territories[m.index].owner = m.owner;
            break;
        }
        default:
            break;
    }
}

void build_observe_all(BuildState& st, const GameClient& c) {
    // Feeding the same packets twice would count the bot's relayed actions twice.
    for (const Received& r : c.received()) build_observe(st, r, c);
}

bool bot_dig(GameClient& c, BuildState& st, int x, int y, int z) {
    if (!action(c, st, kSpade, 1, x, y, z)) return false;
    // The block is credited on sending, not on the relay, and the stock never goes above 50.
    // Removing a stack credits nothing.
    if (st.blocks < 50) st.blocks += 1;
    return true;
}

bool bot_build(GameClient& c, BuildState& st, int x, int y, int z) {
    if (st.blocks <= 0) return false;  // the server would refuse it
    if (!action(c, st, kBlockTool, 0, x, y, z)) return false;
    st.blocks -= 1;
    return true;
}

bool bot_remove_stack(GameClient& c, BuildState& st, int x, int y, int z) {
    return action(c, st, kSpade, 2, x, y, z);
}

bool bot_say(GameClient& c, BuildState& st, const std::string& text) { return chat(c, st, 1, text); }
bool bot_team_say(GameClient& c, BuildState& st, const std::string& text) { return chat(c, st, 2, text); }

bool bot_change_team(GameClient& c, BuildState& st, int team) {
    if (team != 0 && team != 1) return false;
    if (!c.send_team_change(static_cast<int8_t>(team))) return false;
    st.team = team;
    // Marked dead until a spawn message for own_id arrives, which stops build_swarm_step
    // meanwhile. A weapon change does the same.
    st.alive = false;
    return true;
}

bool bot_change_weapon(GameClient& c, BuildState& st, int weapon) {
    if (weapon < 0 || weapon > 2) return false;
    if (!c.send_weapon_change(static_cast<uint8_t>(weapon))) return false;
    st.weapon = weapon;
    st.alive = false;
    return true;
}

bool bot_set_colour(GameClient& c, BuildState& st, uint32_t colour) {
    if (!c.send_block_colour(colour & 0xFFFFFFu)) return false;
    st.colour = colour & 0xFFFFFFu;
    return true;
}

bool plan_dig(const BuildState& st, std::mt19937& rng, int& x, int& y, int& z) {
    // A column whose floor is too high or too low for the bot is dropped and another drawn. x, y
    // and z may hold a rejected candidate when this returns false.
    for (int tries = 0; tries < 8; ++tries) {
        if (!pick_column(st, rng, x, y)) return false;
        z = ground_at(st, x, y);
        if (in_box(x, y, z) && within_reach(st, x, y, z)) return true;
    }
    return false;
}

bool plan_build(const BuildState& st, std::mt19937& rng, int& x, int& y, int& z) {
    for (int tries = 0; tries < 8; ++tries) {
        if (!pick_column(st, rng, x, y)) return false;
        // One less is one voxel up: floor 40 gives the air voxel 39. Floor 0 gives -1, which
        // in_box refuses.
        z = ground_at(st, x, y) - 1;
        if (in_box(x, y, z) && within_reach(st, x, y, z)) return true;
    }
    return false;
}

bool build_target(const BuildState& st, Vec3& out) {
    if (st.game_mode != 1 || st.territories.empty()) return false;
    int best = -1;
    float best_d = 0.0f;
    // The first pass skips the team's own territories, and the second runs only if that left none.
    // From (100,100), a neutral one at (100,130) beats an owned one at (110,100), although 900 is
    // more than 100. Squared distances are enough for comparing.
    for (int pass = 0; pass < 2 && best < 0; ++pass) {
        for (size_t i = 0; i < st.territories.size(); ++i) {
            const Territory& t = st.territories[i];
            if (pass == 0 && t.owner == st.team) continue;
            const float dx = t.pos.x - st.pos.x;
            const float dy = t.pos.y - st.pos.y;
            const float d = dx * dx + dy * dy;
            if (best < 0 || d < best_d) {
                best = static_cast<int>(i);
                best_d = d;
            }
        }
    }
    // best is valid here: the list is not empty, and the second pass takes its first entry
    // whatever the distance.
    out = st.territories[static_cast<size_t>(best)].pos;
    return true;
}

void build_swarm_step(GameClient& c, BuildState& st, std::mt19937& rng, double now) {
    if (!st.alive || now < st.next_action) return;
    // Set before anything is tried, so a turn with no target or an empty stock still waits its 1.2
    // s. A full cycle of five turns takes at least 6 s.
    st.next_action = now + kActionPause;
    int x = 0, y = 0, z = 0;
    switch (st.step++ % 5) {
        case 0:
            if (plan_dig(st, rng, x, y, z)) bot_dig(c, st, x, y, z);
            break;
        case 1:
            if (plan_build(st, rng, x, y, z)) bot_build(c, st, x, y, z);
            break;
        case 2:
            // plan_dig returns the floor voxel, and the stack is centred one below it: floor 40
            // sends 41, which covers 40 to 42. Floor 62 would send 63, which action refuses.
            if (plan_dig(st, rng, x, y, z)) bot_remove_stack(c, st, x, y, z + 1);
            break;
        case 3:
            bot_say(c, st, "building at " + std::to_string(static_cast<int>(st.pos.x)) + "," +
                               std::to_string(static_cast<int>(st.pos.y)));
            break;
        default:
            bot_team_say(c, st, "blocks left: " + std::to_string(st.blocks));
            break;
    }
}

bool parse_build_command(const std::string& line, BuildCommand& out, std::string& error) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    // Clears what an earlier line left in out. After a false return out may be partly filled and
    // should not be run.
    out = BuildCommand{};
    auto rest_of_line = [&]() {
        std::string text;
        std::getline(in, text);
        const size_t start = text.find_first_not_of(' ');
        return start == std::string::npos ? std::string() : text.substr(start);
    };
    // Also catches numbers with a tail: "dig 1 2 3x" reads 3 and then finds "x" left over.
    auto no_more = [&]() {
        std::string extra;
        if (in >> extra) {
            error = "unexpected '" + extra + "' after " + verb;
            return false;
        }
        return true;
    };
    if (verb == "dig" || verb == "build" || verb == "stack") {
        out.verb = verb == "dig" ? BuildCommand::Verb::dig
                                 : (verb == "build" ? BuildCommand::Verb::build : BuildCommand::Verb::stack);
        if (!(in >> out.x >> out.y >> out.z)) {
            error = verb + " needs X Y Z";
            return false;
        }
        if (!in_box(out.x, out.y, out.z)) {
            error = verb + ": X and Y must lie in 0..511 and Z in 0..62";
            return false;
        }
        return no_more();
    }
    if (verb == "say" || verb == "teamsay") {
        out.verb = verb == "say" ? BuildCommand::Verb::say : BuildCommand::Verb::teamsay;
        // Takes the rest of the line without its leading spaces; inner and trailing spaces stay,
        // and no_more is not needed.
        out.text = rest_of_line();
        if (out.text.empty()) {
            error = verb + " needs a text";
            return false;
        }
        if (out.text.size() > kChatChars) {
            error = verb + ": at most 109 characters";
            return false;
        }
        return true;
    }
    if (verb == "team" || verb == "weapon") {
        out.verb = verb == "team" ? BuildCommand::Verb::team : BuildCommand::Verb::weapon;
        const int high = verb == "team" ? 1 : 2;
        if (!(in >> out.value) || out.value < 0 || out.value > high) {
            error = verb + " needs a number from 0 to " + std::to_string(high);
            return false;
        }
        return no_more();
    }
    if (verb == "colour") {
        out.verb = BuildCommand::Verb::colour;
        std::string hex;
        in >> hex;
        char* end = nullptr;
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        // end rests on the first character strtoul could not read, so 12345G stops at G and is
        // refused. The length test refuses short forms such as FFF and a missing argument.
        if (hex.size() != 6 || end == nullptr || *end != '\0') {
            error = "colour needs six hexadecimal digits RRGGBB";
            return false;
        }
        out.colour = static_cast<uint32_t>(v);
        return no_more();
    }
    error = verb.empty() ? "empty line" : "unknown verb '" + verb + "'";
    return false;
}

// Returns what the action returned, so false can also mean an empty stock or a failed send. The
// actions check coordinates, team and weapon again, so a command filled in by hand meets the same
// limits.
bool run_build_command(GameClient& c, BuildState& st, const BuildCommand& cmd) {
    switch (cmd.verb) {
        case BuildCommand::Verb::dig: return bot_dig(c, st, cmd.x, cmd.y, cmd.z);
        case BuildCommand::Verb::build: return bot_build(c, st, cmd.x, cmd.y, cmd.z);
        case BuildCommand::Verb::stack: return bot_remove_stack(c, st, cmd.x, cmd.y, cmd.z);
        case BuildCommand::Verb::say: return bot_say(c, st, cmd.text);
        case BuildCommand::Verb::teamsay: return bot_team_say(c, st, cmd.text);
        case BuildCommand::Verb::team: return bot_change_team(c, st, cmd.value);
        case BuildCommand::Verb::weapon: return bot_change_weapon(c, st, cmd.value);
        case BuildCommand::Verb::colour: return bot_set_colour(c, st, cmd.colour);
    }
    return false;
}
