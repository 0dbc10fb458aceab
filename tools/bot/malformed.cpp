#include "malformed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "client/bot.h"

namespace {

// Counted actions (block actions without the weapon, chat lines) feed the
// flood rule, which kicks and locks the address out: at most one every this
// many seconds, beside the bot's own building.
constexpr double kCountedEvery = 2.5;
constexpr size_t kRandomMax = 1200;
constexpr size_t kLongExtra = 64;
constexpr int kDigBurst = 48;  // weapon digs in one go: more than any shot pays for

struct MalformedState {
    double next = -1.0;          // client clock of the next packet
    double next_counted = 0.0;   // client clock of the next counted action allowed
    unsigned long long sent = 0;
    unsigned round = 0;          // which family comes next
    unsigned next_id = 0;        // the id the per-id family takes next
    bool tool_bent = false;      // a tool change out of range went out: the server may not hold the weapon
};

int g_bots = 0;
double g_rate = 0.0;
int g_slot = -1;
unsigned long long g_total = 0;

// Size of what the server reads for each client message; 0: no handler.
size_t record_size(uint8_t id) {
    switch (id) {
    case kMsgPlayerPosition: return PlayerPositionMsg::kSize;
    case kMsgPlayerOrientation: return PlayerOrientationMsg::kSize;
    case kMsgInputState: return InputStateMsg::kSize;
    case kMsgHitReport: return HitReportMsg::kSize;
    case kMsgGrenadeThrow: return GrenadeThrowMsg::kSize;
    case kMsgToolChange: return ToolChangeMsg::kSize;
    case kMsgBlockColour: return BlockColourMsg::kSize;
    case kMsgJoinRequest: return JoinRequestMsg::kSize;
    case kMsgBlockAction: return BlockActionMsg::kSize;
    case kMsgChatMessage: return ChatMessageMsg::kSize;
    case kMsgFogColour: return FogColourMsg::kSize;
    case kMsgReload: return ReloadMsg::kSize;
    case kMsgTeamChange: return TeamChangeMsg::kSize;
    case kMsgWeaponChange: return WeaponChangeMsg::kSize;
    default: return 0;
    }
}

uint8_t random_byte(BotPlay& p) { return static_cast<uint8_t>(bot_random_int(p, 256)); }

void random_fill(BotPlay& p, std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) bytes[i] = random_byte(p);
}

void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    if (at + 4 > bytes.size()) return;
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void put_f32(std::vector<uint8_t>& bytes, size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(bytes, at, v);
}

float odd_float(BotPlay& p) {
    static const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::denorm_min(),
                                   -0.0f,
                                   1e30f,
                                   -1e30f,
                                   -1.0f,
                                   512.5f,
                                   64.0f,
                                   1e-30f};
    return values[bot_random_int(p, static_cast<int>(sizeof values / sizeof values[0]))];
}

int32_t odd_coordinate(BotPlay& p) {
    static const int32_t values[] = {-1, 512, 513, 63, 64, -2147483647 - 1, 2147483647, 1000000, -512};
    return values[bot_random_int(p, static_cast<int>(sizeof values / sizeof values[0]))];
}

// Random bytes of any length from one byte (ENet has no empty packets), the
// first byte included.
std::vector<uint8_t> random_packet(BotPlay& p) {
    std::vector<uint8_t> bytes(1 + static_cast<size_t>(bot_random_int(p, static_cast<int>(kRandomMax))));
    random_fill(p, bytes, 0);
    return bytes;
}

// One id in turn (all 256 over time) with an id-only, short, long or
// garbage body.
std::vector<uint8_t> body_packet(BotPlay& p, MalformedState& st) {
    const uint8_t id = static_cast<uint8_t>(st.next_id++ & 255u);
    const size_t size = record_size(id) != 0 ? record_size(id) : 2 + static_cast<size_t>(bot_random_int(p, 62));
    size_t length = size;
    switch (bot_random_int(p, 4)) {
    case 0: length = 1; break;
    case 1: length = size > 2 ? 2 + static_cast<size_t>(bot_random_int(p, static_cast<int>(size - 2))) : 1; break;
    case 2: length = size + 1 + static_cast<size_t>(bot_random_int(p, static_cast<int>(kLongExtra))); break;
    default: break;  // garbage of the right size
    }
    std::vector<uint8_t> bytes(length);
    bytes[0] = id;
    random_fill(p, bytes, 1);
    return bytes;
}

// Non-finite and absurd floats where the messages carry floats.
std::vector<uint8_t> float_packet(BotPlay& p) {
    static const uint8_t ids[] = {kMsgPlayerPosition, kMsgPlayerOrientation, kMsgGrenadeThrow};
    const uint8_t id = ids[bot_random_int(p, 3)];
    std::vector<uint8_t> bytes(record_size(id), 0);
    bytes[0] = id;
    if (id == kMsgGrenadeThrow) {
        put_f32(bytes, GrenadeThrowMsg::kFuse, odd_float(p));
        for (size_t i = 0; i < 6; ++i) put_f32(bytes, GrenadeThrowMsg::kPos + 4 * i, odd_float(p));
    } else {
        for (size_t i = 0; i < 3; ++i) put_f32(bytes, 4 + 4 * i, odd_float(p));
    }
    return bytes;
}

// Ids and fields out of range.
std::vector<uint8_t> range_packet(BotPlay& p) {
    static const uint8_t ids[] = {kMsgHitReport, kMsgToolChange, kMsgBlockAction, kMsgChatMessage, kMsgTeamChange,
                                  kMsgWeaponChange, kMsgJoinRequest, kMsgInputState};
    const uint8_t id = ids[bot_random_int(p, static_cast<int>(sizeof ids))];
    std::vector<uint8_t> bytes(record_size(id), 0);
    bytes[0] = id;
    switch (id) {
    case kMsgHitReport:
        bytes[HitReportMsg::kTarget] = static_cast<uint8_t>(kMaxPlayers + bot_random_int(p, 256 - kMaxPlayers));
        bytes[HitReportMsg::kKind] = static_cast<uint8_t>(5 + bot_random_int(p, 251));
        if (bot_random_int(p, 2) == 0) bytes[HitReportMsg::kTarget] = random_byte(p);  // kind alone out of range
        break;
    case kMsgBlockAction:
        bytes[BlockActionMsg::kKind] = static_cast<uint8_t>(bot_random_int(p, 2) == 0 ? 3 + bot_random_int(p, 253)
                                                                                      : bot_random_int(p, 3));
        put_u32(bytes, BlockActionMsg::kX, static_cast<uint32_t>(odd_coordinate(p)));
        put_u32(bytes, BlockActionMsg::kY, static_cast<uint32_t>(odd_coordinate(p)));
        put_u32(bytes, BlockActionMsg::kZ, static_cast<uint32_t>(odd_coordinate(p)));
        break;
    case kMsgChatMessage:
        // A kind out of range, and a text without its closing zero.
        bytes[ChatMessageMsg::kKind] = static_cast<uint8_t>(bot_random_int(p, 2) == 0 ? 0 : 3 + bot_random_int(p, 253));
        for (size_t i = ChatMessageMsg::kText; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
        break;
    case kMsgInputState: put_u32(bytes, InputStateMsg::kKeys, 0xffffffffu); break;
    default: break;  // team, weapon, tool and join: the fix-up puts them out of range
    }
    return bytes;
}

// Bends what would be a valid, game-changing message out of range, and
// spaces the counted actions (see kCountedEvery).
void fix_up(BotPlay& p, MalformedState& st, double now, std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2) return;
    auto out_of_range = [&](size_t at, int lo) {
        if (bytes.size() <= at) {
            bytes.resize(1);  // a shorter one would read the field as 0, a valid value
            return;
        }
        bytes[at] = static_cast<uint8_t>(lo + bot_random_int(p, 256 - lo));
    };
    switch (bytes[0]) {
    case kMsgJoinRequest:
        if (bytes.size() > JoinRequestMsg::kSize) return;  // too long: ignored whole
        out_of_range(JoinRequestMsg::kTeam, 2);
        break;
    case kMsgTeamChange:
        if (bytes.size() > TeamChangeMsg::kSize) return;
        out_of_range(TeamChangeMsg::kTeam, 2);
        break;
    case kMsgWeaponChange:
        if (bytes.size() > WeaponChangeMsg::kSize) return;
        out_of_range(WeaponChangeMsg::kWeapon, 3);
        break;
    case kMsgToolChange:
        if (bytes.size() > ToolChangeMsg::kSize) return;
        out_of_range(ToolChangeMsg::kTool, 4);
        st.tool_bent = true;
        break;
    case kMsgBlockAction:
    case kMsgChatMessage:
        if (now < st.next_counted) {
            bytes[0] = kMsgFogColour;  // not counted; a player's fog colour is ignored
            return;
        }
        st.next_counted = now + kCountedEvery;
        if (bytes[0] == kMsgChatMessage && bytes.size() > ChatMessageMsg::kText &&
            bytes[ChatMessageMsg::kText] == '/')
            bytes[ChatMessageMsg::kText] = '?';  // commands are not this tool's business
        break;
    default: break;
    }
}

bool step(Bot& b, BotPlay& p, int slot) {
    if (b.index >= g_bots || !p.alive) return false;
    if (!p.ext[static_cast<size_t>(slot)].has_value()) p.ext[static_cast<size_t>(slot)] = MalformedState{};
    MalformedState& st = *std::any_cast<MalformedState>(&p.ext[static_cast<size_t>(slot)]);
    const double now = b.client->now();
    if (st.next < 0.0) st.next = now + bot_random(p) / g_rate;
    if (now < st.next) return false;
    st.next = now + (0.5 + bot_random(p)) / g_rate;

    std::vector<uint8_t> bytes;
    switch (st.round++ % 5) {
    case 0: bytes = random_packet(p); break;
    case 1: bytes = body_packet(p, st); break;
    case 2: bytes = float_packet(p); break;
    case 3: bytes = range_packet(p); break;
    default:
        // The digger: a burst of removals with the weapon around the bot
        // and beyond its reach; not counted by the flood rule while the
        // weapon is drawn (with another tool the round is skipped).
        // A tool bent out of range earlier is put back first (not during a
        // reload, which a tool change would end on the server alone).
        if (p.body.tool == 2 && st.tool_bent && p.reload_done == 0.0 && b.client->send_tool(2)) st.tool_bent = false;
        if (p.body.tool == 2 && !st.tool_bent) {
            for (int i = 0; i < kDigBurst; ++i) {
                BlockActionMsg m;
                m.kind = static_cast<uint8_t>(1 + bot_random_int(p, 2));
                const int spread = i % 4 == 0 ? 400 : 60;
                m.x = std::clamp(static_cast<int>(p.body.eye.x) + bot_random_int(p, 2 * spread) - spread, 0, 511);
                m.y = std::clamp(static_cast<int>(p.body.eye.y) + bot_random_int(p, 2 * spread) - spread, 0, 511);
                m.z = bot_random_int(p, 63);
                const Wire<BlockActionMsg> w = wire(m);
                // Reliable: in order behind the tool change.
                if (b.client->send_raw(w.bytes, w.length, kDeliveryReliable)) {
                    st.sent += 1;
                    g_total += 1;
                }
            }
        }
        return false;
    }
    fix_up(p, st, now, bytes);
    const int pick = bot_random_int(p, 10);
    const uint32_t flags = pick < 7 ? kDeliveryReliable : pick < 9 ? kDeliveryUnsequenced : 0;
    if (b.client->send_raw(bytes.data(), bytes.size(), flags)) {
        st.sent += 1;
        g_total += 1;
    }
    // The server may now hold other keys or another look than the bot's
    // own: send them again.
    if (!bytes.empty() && bytes[0] == kMsgInputState) p.sent_keys = 0xffffffffu;
    if (!bytes.empty() && bytes[0] == kMsgPlayerOrientation) p.sent_forward = Vec3{};
    return false;  // the bot plays on as usual
}

std::string report(const Bot&, const BotPlay& p, int slot) {
    const MalformedState& st = std::any_cast<const MalformedState&>(p.ext[static_cast<size_t>(slot)]);
    return "malformed sent " + std::to_string(st.sent);
}

}  // namespace

void malformed_register(int bots, double per_second) {
    if (bots <= 0 || !(per_second > 0.0) || g_slot >= 0) return;
    g_bots = bots;
    g_rate = per_second;
    g_slot = bot_add_behaviour("malformed", step, 20);
    bot_behaviour_hooks(g_slot, nullptr, report);
}

unsigned long long malformed_total() { return g_total; }
