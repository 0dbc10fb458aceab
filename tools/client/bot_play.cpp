/*
 * Plays for one bot once it is on the server: it keeps a local body, a block world and a table of
 * the other players, and turns them into the packets a client would send. bot_play_packet writes
 * the server's news into BotPlay. bot_play_tick then runs the script, lets the behaviours set keys
 * and view in order of priority until one claims the tick, moves the body and sends what changed.
 * Several bots may share one world, and one of them at a time, its editor, applies block changes.
 * Verbs and behaviours are registered for the whole process, while a behaviour's state for a bot
 * sits in that bot's `ext`.
 */
#include "client/bot_play.h"

#include <enet/enet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/bot.h"
#include "game/movement.h"
#include "game/weapons.h"
#include "world/world.h"

BotMap::BotMap() : world(std::make_unique<World>()) {}
BotMap::~BotMap() {
    // The unique_ptr member is destroyed after this body, so the world still exists while its edit
    // window is released.
    if (world) edit_window_release(*world);
}

namespace {

constexpr double kPositionEvery = 0.1;     // seconds between position reports
constexpr double kOrientationEvery = 0.05;
constexpr double kEditorTimeout = 1.0;     // seconds before another bot takes over the edits

std::vector<BotVerb>& verb_table();

// A behaviour's index in the list is its slot, which also picks its state in BotPlay::ext. Entries
// are therefore appended and never moved or removed.
struct Behaviour {
    std::string name;
    BotBehaviourFn fn;
    int priority;
    BotPacketFn packet = nullptr;
    BotReportFn report = nullptr;
};
// The list lives inside a function so that it exists whenever a file-level initialiser, such as
// the one for the fight behaviour, registers itself.
std::vector<Behaviour>& behaviours() {
    static std::vector<Behaviour> list;
    return list;
}

// `zmin` varies because the centre of a cube removal may lie at z -1, while the other block
// actions start at 0.
bool valid_cell(int x, int y, int z, int zmin) { return x >= 0 && x < 512 && y >= 0 && y < 512 && z >= zmin && z <= 62; }

// --- the map -------------------------------------------------------------

}  // namespace

// Loads the transferred image into the bot's map, which other bots may share. The size and
// checksum of the image are stored last, once reading and indexing are done, because an image_size
// other than 0 tells the rest of the code that there is a world to use.
bool bot_play_load_map(BotPlay& p, const std::vector<uint8_t>& image) {
    if (!p.map) return false;
    BotMap& m = *p.map;
    ENetBuffer buf;
    buf.data = const_cast<uint8_t*>(image.data());
    buf.dataLength = image.size();
    const uint32_t image_crc = enet_crc32(&buf, 1);
    // A second bot that took the same image stops here and pays for the checksum alone; the shared
    // world is not read again under the first bot.
    if (m.image_size == image.size() && m.image_crc == image_crc) return true;
    // map_read_file wants a FILE, so the image in memory is opened as one. The mode is read-only,
    // so the const_cast never leads to a write.
    std::FILE* f = fmemopen(const_cast<uint8_t*>(image.data()), image.size(), "rb");
    if (f == nullptr) return false;
    // Edits queued on the map being replaced (a rejoin or a map change) are
    // settled on that map, not carried over to the new one.
    if (m.image_size != 0) world_maintain(*m.world);
    if (map_read_file(*m.world, f) != 1) return false;
    // The edit window is allocated on the first load and reused, after a reset, by later ones.
    if (!m.world->edit.storage && !edit_window_allocate(*m.world)) return false;
    edit_window_reset(*m.world);
    map_index_columns(*m.world);  // the server swept floating blocks before sending
    m.image_size = image.size();
    m.image_crc = image_crc;
    return true;
}

namespace {

// Repeats a block change of the server on the local world, so that walking and sight follow the
// real map. It is called for the map's editor alone; otherwise bots sharing a world would each
// apply the same change. Cells are checked first because the message comes from the network.
void apply_block_action(BotPlay& p, const BlockActionMsg& a) {
    if (!p.map || p.map->image_size == 0) return;
    World& w = *p.map->world;
    switch (a.kind) {
    case 0:
        if (valid_cell(a.x, a.y, a.z, 0)) build_block(w, a.x, a.y, a.z, 0x808080);
        break;
    case 1:
        if (valid_cell(a.x, a.y, a.z, 0)) remove_block(w, a.x, a.y, a.z);
        break;
    case 2:
        if (valid_cell(a.x, a.y, a.z, 0)) remove_block_stack(w, a.x, a.y, a.z);
        break;
    case 3:
        if (valid_cell(a.x, a.y, a.z, -1)) remove_block_cube(w, a.x, a.y, a.z);
        break;
    default: break;
    }
}

// --- the body --------------------------------------------------------------

void spawn_body(Bot& b, BotPlay& p, Vec3 at) {
    Player& q = p.body;
    const int weapon = q.weapon;
    q = Player{};
    q.weapon = weapon;
    q.team = b.team;
    q.in_use = 1;
    q.alive = 1;
    q.tool = 2;
    q.id = b.own_id;
    // Team 0 starts facing along +x and team 1 along -x, each towards the other's end; the strafe
    // vector is the same direction a quarter turn on.
    q.forward = b.team == 0 ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{-1.0f, 0.0f, 0.0f};
    q.strafe = b.team == 0 ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{0.0f, -1.0f, 0.0f};
    q.height = Vec3{0.0f, 0.0f, 1.0f};
    // z grows downwards, so subtracting lifts the body: a spawn at z 40 puts it at 37.6.
    q.pos = Vec3{at.x, at.y, static_cast<float>(static_cast<double>(at.z) - static_cast<double>(2.4f))};
    q.eye = q.pos;
    const WeaponSpec& w = weapon_of(q);
    q.clip_ammo = w.clip_size;
    q.reserve_ammo = w.reserve_size;
    q.grenades = 3;
    q.health = 100;
    p.alive = true;
    p.keys = 0;
    p.reload_done = 0.0;
    p.next_shot = 0.0;
    // A zero vector equals no real view, so the first view after the spawn is sent as soon as the
    // orientation timer allows.
    p.sent_forward = Vec3{};
    p.next_position = p.clock + kPositionEvery;
    // Forgets the reported path: the jump from the place of death to the spawn is not a walk and
    // must not count as a fast second.
    p.stats.sent_count = 0;
}

void set_keys_on_body(BotPlay& p) {
    Player& q = p.body;
    const uint32_t k = p.keys;
    q.move_forward = (k & kKeyForward) != 0;
    q.move_backward = (k & kKeyBackward) != 0;
    q.move_left = (k & kKeyLeft) != 0;
    q.move_right = (k & kKeyRight) != 0;
    // An empty gun does not fire on the body, though the key stays down in `keys` and so in what
    // the server is told.
    q.primary_fire = (k & kKeyFire) != 0 && !(q.tool == 2 && q.clip_ammo == 0);
    apply_crouch_key(q, (k & kKeyCrouch) != 0);
    q.sneak = (k & kKeySneak) != 0;
}

// The bot's own account of its weapon, as the server keeps it.
void weapon_step(BotPlay& p) {
    Player& q = p.body;
    const WeaponSpec& w = weapon_of(q);
    // A shot at 3.00 with an interval of 0.5 sets next_shot to 3.50. The comparison is strict, so
    // a tick at exactly 3.50 does not fire yet.
    if (q.primary_fire != 0 && q.tool == 2 && q.clip_ammo != 0 && p.next_shot < p.clock) {
        p.next_shot = p.clock + static_cast<double>(w.fire_interval);
        q.clip_ammo -= 1;
    }
}

// Counts the fast seconds: a report farther across the ground from one about
// a second older than 110 % of the 8 units a second walk and 2 units allow.
void note_sent_position(BotPlay& p, Vec3 pos) {
    BotStats& s = p.stats;
    // The server allows for reports that came late (the wait between two,
    // less their usual interval, at most 0.5 s); a bot slowed by a busy
    // machine sends late, so the longest gap of the last 1.1 s, less a
    // little, is allowed here too, lest a second the server may accept be
    // counted fast.
    double gap = 0.0;
    // sent_next is the slot written next, so the oldest entry lies sent_count slots before it:
    // with next 2 and count 5, it is the third slot from the end of the ring. Adding the ring size
    // keeps the remainder from going negative. The loop starts at 1 because a gap needs an entry
    // and the one before it.
    for (int i = 1; i < s.sent_count; ++i) {
        const int k = (s.sent_next - s.sent_count + i + BotStats::kSentRing) % BotStats::kSentRing;
        const int j = (k - 1 + BotStats::kSentRing) % BotStats::kSentRing;
        if (p.clock - s.sent_time[k] <= 1.1) gap = std::max(gap, s.sent_time[k] - s.sent_time[j]);
    }
    // The wait that ends with this very report counts as a gap too.
    if (s.sent_count > 0) gap = std::max(gap, p.clock - s.sent_time[(s.sent_next - 1 + BotStats::kSentRing) % BotStats::kSentRing]);
    // A longest gap of 0.30 s allows 0.25 s extra, and a gap of 0.55 s or more allows the full 0.5
    // s.
    const double held = std::min(0.5, std::max(0.0, gap - 0.05));
    // Runs from the oldest entry on and judges the first that is at most a second old. If that one
    // is younger than half a second, the span is too short to judge and nothing is counted.
    for (int i = 0; i < s.sent_count; ++i) {
        const int k = (s.sent_next - s.sent_count + i + BotStats::kSentRing) % BotStats::kSentRing;
        const double dt = p.clock - s.sent_time[k];
        if (dt > 1.0) continue;
        if (dt < 0.5) break;
        const float dx = pos.x - s.sent_pos[k].x, dy = pos.y - s.sent_pos[k].y;
        // With an entry 1.0 s old and reports 0.1 s apart, `held` is 0.05 and the limit is 8.8 *
        // 1.05 + 2 = 11.24 units.
        const float allowed = 8.8f * static_cast<float>(dt + held) + 2.0f;
        // The windows of neighbouring reports overlap, so after one fast second the next can be
        // counted a full second later at the earliest.
        if (dx * dx + dy * dy > allowed * allowed && p.clock - s.last_fast >= 1.0) {
            s.fast_seconds += 1;
            s.last_fast = p.clock;
        }
        break;
    }
    // Stored after the judgement, so the report is not compared with itself.
    s.sent_pos[s.sent_next] = pos;
    s.sent_time[s.sent_next] = p.clock;
    s.sent_next = (s.sent_next + 1) % BotStats::kSentRing;
    if (s.sent_count < BotStats::kSentRing) s.sent_count += 1;
}

// Sends keys, then view, then position. A key change goes out at once, while view and position
// wait for their timers. The sent_ copies change when a send succeeds, so a failed one is tried
// again.
void send_state(Bot& b, BotPlay& p) {
    GameClient& c = *b.client;
    Player& q = p.body;
    if (p.keys != p.sent_keys) {
        if (c.send_input(p.keys)) p.sent_keys = p.keys;
        // With jump cleared, the next tick's keys differ from sent_keys, and the release of the
        // key goes out without anyone asking for it.
        p.keys &= ~kKeyJump;  // one press per jump
    }
    const Vec3 f = q.forward;
    // At most 20 views a second are sent from here; a view that changes sooner waits, and the
    // newest one goes out when the timer allows.
    if ((f.x != p.sent_forward.x || f.y != p.sent_forward.y || f.z != p.sent_forward.z) &&
        p.clock >= p.next_orientation) {
        if (c.send_orientation(f)) p.sent_forward = f;
        p.next_orientation = p.clock + kOrientationEvery;
    }
    if (p.clock >= p.next_position) {
        if (c.send_position(q.pos)) note_sent_position(p, q.pos);
        // Counted from now and not from the time it was due, so a late tick is not followed by a
        // burst of reports.
        p.next_position = p.clock + kPositionEvery;
    }
}

// --- random fighting ---------------------------------------------------------

constexpr float kPiF = 3.14159265f;
constexpr float kTurnRate = 4.2f;      // radians a second an honest bot turns its view (about 240 degrees)
constexpr double kReactionTime = 0.3;  // seconds from seeing an enemy to the first shot
constexpr float kAimError = 0.3f;      // units off the aimed point, renewed now and then
constexpr float kCheatSpeed = 1.5f;    // the speed cheat's factor on each step
constexpr float kFlyHeight = 10.0f;    // units above standing height the fly cheat holds
constexpr float kReachCheat = 20.0f;   // units ahead the reach cheat builds
constexpr int kRapidFactor = 24;       // hits per round spent, for the rapid cheat: more than the gun fires in 2 s
constexpr float kHitRange = 128.0f;    // units on x and y within which the server takes a hit

// The fight's memory for one bot, kept in its `ext` slot. Death and reconnection do not clear it;
// its times are on the bot's play clock, which runs on through both.
struct FightState {
    double next_turn = 0.0;
    double next_hit = 0.0;
    float yaw = 0.0f;
    uint32_t strafe = 0;  // kept between turns so that the keys change seldom
    // The view, turned towards what the bot wants at a human's pace.
    float look_yaw = 0.0f, look_pitch = 0.0f;
    bool look_set = false;
    Vec3 set_forward;  // the view as this last left it: another behaviour or a spawn may have turned it
    double last_clock = -1.0;
    int seen = -1;            // the enemy in view, and since when
    double seen_since = 0.0;
    double last_unstick_jump = -10.0;
    float view_yaw = 0.0f;  // aimbot: where its player looks, apart from where he walks
    Vec3 error;
    double next_error = 0.0;
    double next_build = 0.0;  // reach cheat
};

// Brings an angle into -pi to pi by whole turns: 4.0 becomes about -2.28. It takes one step per
// turn, so it suits angles that are a few turns off at most.
float wrap_angle(float a) {
    while (a > kPiF) a -= 2.0f * kPiF;
    while (a < -kPiF) a += 2.0f * kPiF;
    return a;
}

void look_of(const Player& q, float& yaw, float& pitch) {
    yaw = std::atan2(q.forward.y, q.forward.x);
    // Rounding can push the component just past 1, where asin gives NaN.
    pitch = std::asin(std::max(-1.0f, std::min(1.0f, q.forward.z)));
}

// Turns the view from (look_yaw, look_pitch) towards (yaw, pitch) by at
// most `max` radians on each, and faces the body that way.
void turn_view(Player& q, float& look_yaw, float& look_pitch, float yaw, float pitch, float max) {
    // Wrapping the difference picks the short way round: from 3.0 to -3.0 it is -6.0, which wraps
    // to about 0.28, so the view goes on through pi and does not swing back through 0.
    look_yaw = wrap_angle(look_yaw + std::max(-max, std::min(max, wrap_angle(yaw - look_yaw))));
    look_pitch += std::max(-max, std::min(max, pitch - look_pitch));
    // Scaling x and y by the cosine of the pitch keeps the direction at length one.
    const float c = std::cos(look_pitch);
    set_orientation(q, std::cos(look_yaw) * c, std::sin(look_yaw) * c, std::sin(look_pitch));
}

// The fight's view, kept as angles: the aimbot turns back to them after a snap.
void turn_towards(Player& q, FightState& st, float yaw, float pitch, float max) {
    // When something else has turned the view, fight clears look_set, and the angles are taken
    // from the body again before turning on.
    if (!st.look_set) {
        look_of(q, st.look_yaw, st.look_pitch);
        st.look_set = true;
    }
    turn_view(q, st.look_yaw, st.look_pitch, yaw, pitch, max);
    // Copied back from the body, so that the exact comparison in fight holds until something else
    // turns the view.
    st.set_forward = q.forward;
}

void direction_to(const Player& q, Vec3 point, float& yaw, float& pitch, float& dist) {
    const float dx = point.x - q.eye.x, dy = point.y - q.eye.y, dz = point.z - q.eye.z;
    dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    yaw = std::atan2(dy, dx);
    // On the very point there is no direction; pitch 0 avoids dividing by zero.
    pitch = dist > 0.0f ? std::asin(dz / dist) : 0.0f;
}

// The view's angle off the direction to `point`.
float off_aim(const Player& q, Vec3 point) {
    const float dx = point.x - q.eye.x, dy = point.y - q.eye.y, dz = point.z - q.eye.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float f = std::sqrt(q.forward.x * q.forward.x + q.forward.y * q.forward.y + q.forward.z * q.forward.z);
    // Without a direction the answer is half a turn, which is off target for any caller. The
    // negated comparisons catch NaN as well.
    if (!(d > 0.0f) || !(f > 0.0f)) return kPiF;
    const float c = (dx * q.forward.x + dy * q.forward.y + dz * q.forward.z) / (d * f);
    return std::acos(std::max(-1.0f, std::min(1.0f, c)));
}

// The movement keys that walk nearest to `relative` radians off the view
// (the strafe vector lies a quarter turn on from the view).
uint32_t walk_keys(float relative) {
    static const uint32_t kByEighth[8] = {kKeyForward,  kKeyForward | kKeyRight, kKeyRight, kKeyBackward | kKeyRight,
                                          kKeyBackward, kKeyBackward | kKeyLeft, kKeyLeft,  kKeyForward | kKeyLeft};
    // Rounds to the nearest eighth of a turn: -0.8 radians gives -1, which the next line turns
    // into index 7, forward and left.
    const int eighth = static_cast<int>(std::lround(relative / (kPiF / 4.0f)));
    return kByEighth[((eighth % 8) + 8) % 8];
}

void build_far(Bot& b, BotPlay& p, FightState& st) {
    const Player& q = p.body;
    if (p.clock < st.next_build || !p.map || p.map->image_size == 0) return;
    // Set before the checks below, so an attempt that finds no valid cell waits its 1.5 seconds
    // too.
    st.next_build = p.clock + 1.5;
    const int x = static_cast<int>(q.pos.x + std::cos(st.yaw) * kReachCheat);
    const int y = static_cast<int>(q.pos.y + std::sin(st.yaw) * kReachCheat);
    if (x < 0 || x >= 512 || y < 0 || y >= 512) return;
    // z grows downwards, so the cell one less than the floor is the free one on top of it.
    const int z = floor_height(*p.map->world, x, y) - 1;
    if (z < 0 || z > 62) return;
    BlockActionMsg m;
    m.kind = 0;
    m.x = x;
    m.y = y;
    m.z = z;
    // The local world is left alone here; it changes when a block action arrives from the server.
    b.client->send(m);
}

// Against a wall: a jump for a step, and a while aside for anything higher.
void unstick(BotPlay& p, FightState& st, uint32_t& keys) {
    keys &= ~kKeyCrouch;  // only a standing body climbs
    // One jump at a wall, then around it: a player does not hop against it.
    if (p.clock - st.last_unstick_jump > 2.0) {
        keys |= kKeyJump;
        st.last_unstick_jump = p.clock;
    }
    const double side = bot_random_int(p, 2) == 0 ? 1.0 : -1.0;
    // Turns to a random side by 1.57 to 2.37 radians, which is about 90 to 136 degrees.
    st.yaw = wrap_angle(static_cast<float>(st.yaw + side * (1.57 + 0.8 * bot_random(p))));
    // Puts off the next choice of heading by one to two seconds; otherwise fight would soon point
    // the bot at the same wall again.
    st.next_turn = p.clock + 1.0 + bot_random(p);
}

// The random fighter. It returns false when switched off or dead, which leaves the tick to
// behaviours of lower rank; otherwise it sets the keys and the view and claims the tick. It
// changes the body's view and its counts of tool and grenades, but moving is left to
// bot_play_tick.
bool fight(Bot& b, BotPlay& p, int slot) {
    if (!p.random_play || !p.alive) return false;
    if (!p.ext[slot].has_value()) p.ext[slot] = FightState{};
    FightState& st = *std::any_cast<FightState>(&p.ext[slot]);
    Player& q = p.body;
    // The first run has no earlier clock and so turns by nothing. Later steps are capped at 0.1 s,
    // which limits a single turn to 0.42 radians even after a stall.
    const float dt = st.last_clock < 0.0 ? 0.0f : static_cast<float>(p.clock - st.last_clock);
    st.last_clock = p.clock;
    const float max_turn = kTurnRate * std::min(dt, 0.1f);
    // A spawn or another behaviour (walking to a territory) may have turned
    // the view: it turns on from where it is, not from where this left it.
    if (q.forward.x != st.set_forward.x || q.forward.y != st.set_forward.y || q.forward.z != st.set_forward.z)
        st.look_set = false;
    // Of the old keys just crouch is carried over; the rest are chosen anew, so fire or forward
    // ends as soon as no branch below asks for it.
    uint32_t keys = p.keys & kKeyCrouch;
    // A cheat that shoots fires at anything the server takes a hit on.
    const bool hunts = bot_cheat_hunts(p.cheat);
    const float range = hunts ? kHitRange : 100.0f;
    int enemy = bot_nearest_enemy(b, p, true, range);
    // A hidden enemy is preferred here even when another stands in plain sight.
    if (p.cheat == BotCheat::wallhack) {
        const int hidden = bot_hidden_enemy(b, p, range);
        if (hidden >= 0) enemy = hidden;
    }
    // Any change of target, also to or from none, starts the reaction time again.
    if (enemy != st.seen) {
        st.seen = enemy;
        st.seen_since = p.clock;
    }
    // reload_done doubles as the mark of a reload under way: while it is not 0, no second request
    // is sent.
    if (q.clip_ammo == 0 && q.reserve_ammo > 0 && p.reload_done == 0.0) {
        b.client->send_reload();
        p.reload_done = p.clock + static_cast<double>(weapon_of(q).reload_time);
    }
    if (p.clock >= st.next_turn) {
        // Head for the fight: every client is told where everyone is, and a
        // player who wants a fight walks towards the nearest enemy, a little
        // aside now and then. With nobody known, towards the enemy's end.
        const int anyone = bot_nearest_enemy(b, p, false);
        const double ahead = anyone >= 0 ? std::atan2(p.others[anyone].pos.y - q.pos.y, p.others[anyone].pos.x - q.pos.x)
                             : b.team == 0 ? 0.0
                                           : 3.141592653589793;
        // An honest bot strays by up to 0.4 radians, about 23 degrees, to either side of the
        // straight line.
        st.yaw = static_cast<float>(ahead + (hunts ? 0.0 : (bot_random(p) - 0.5) * 0.8));  // a cheat goes straight
        // Two choices in three go without strafing; the third is left or right with equal chance.
        st.strafe = bot_random_int(p, 3) == 0 ? (bot_random_int(p, 2) == 0 ? kKeyLeft : kKeyRight) : 0;
        st.next_turn = p.clock + 1.0 + 1.5 * bot_random(p);
        // Toggles crouch at one choice in eight. The new state then lasts, because crouch is the
        // key carried from tick to tick.
        if (bot_random_int(p, 8) == 0) keys ^= kKeyCrouch;
        // The aimbot's player looks about as he walks; the cheat does his aiming.
        st.view_yaw = static_cast<float>(bot_random(p) * 6.283185307179586);
    }
    if (p.clock >= st.next_error) {
        st.error = Vec3{static_cast<float>((bot_random(p) - 0.5) * 2.0 * kAimError),
                        static_cast<float>((bot_random(p) - 0.5) * 2.0 * kAimError),
                        static_cast<float>((bot_random(p) - 0.5) * 2.0 * kAimError)};
        st.next_error = p.clock + 0.5;
    }
    if (p.cheat == BotCheat::reach) build_far(b, p, st);
    const WeaponSpec& w = weapon_of(q);
    if (p.cheat == BotCheat::aimbot) {
        // The view wanders as its player looks about; each shot at an enemy in
        // sight snaps onto the head, is reported, and the view goes back.
        turn_towards(q, st, st.view_yaw, 0.0f, max_turn);
        if (enemy >= 0 && q.clip_ammo > 0) keys |= kKeyFire;
        // The hit waits until the fire key has gone out in an earlier tick, since the server knows
        // just what it has been told.
        if (enemy >= 0 && q.clip_ammo > 0 && p.clock >= st.next_hit && (p.sent_keys & kKeyFire) != 0) {
            bot_face(p, bot_aim_point(p.others[enemy], 1));
            bot_hit(b, p, enemy, 1);
            // A limit of 0 leaves the kept angles as they are and turns the body back to them. The
            // snapped view has already gone out within bot_hit.
            turn_towards(q, st, st.look_yaw, st.look_pitch, 0.0f);
            st.next_hit = p.clock + static_cast<double>(w.fire_interval);
        }
        if (enemy < 0 && bot_stuck(p)) unstick(p, st, keys);
        // The walking direction is apart from the view here, so the keys are picked from the angle
        // between the two.
        keys |= walk_keys(wrap_angle(st.yaw - st.look_yaw));
    } else if (enemy >= 0 && q.tool != 2) {
        // A block or the spade in hand: the gun first (a hit is the gun's).
        if (b.client->send_tool(2)) q.tool = 2;
        keys |= st.strafe;
    } else if (enemy >= 0) {
        // One pick in ten is the head (1); of the rest a quarter are legs (3) and the others torso
        // (0), which makes 10, 22.5 and 67.5 percent.
        const int kind = bot_random_int(p, 10) == 0 ? 1 : bot_random_int(p, 4) == 0 ? 3 : 0;
        Vec3 at = bot_aim_point(p.others[enemy], kind);
        at.x += st.error.x;
        at.y += st.error.y;
        at.z += st.error.z;
        float yaw, pitch, dist;
        direction_to(q, at, yaw, pitch, dist);
        turn_towards(q, st, yaw, pitch, max_turn);
        // On target: within a unit of the aimed point, well inside the server's aim box.
        const bool on_target = off_aim(q, at) < std::atan2(1.0f, std::max(dist, 1.0f));
        const bool reacted = p.clock - st.seen_since >= kReactionTime || p.cheat == BotCheat::wallhack;
        // The key goes down once the bot has reacted, even while the view is still turning, so
        // shots can miss; the report below also needs the aim.
        if (q.clip_ammo > 0 && reacted) keys |= kKeyFire;
        // One report per round spent, as a client that hit would send (the
        // rapid cheat sends several).
        if (q.clip_ammo > 0 && reacted && on_target && p.clock >= st.next_hit && (p.sent_keys & kKeyFire) != 0) {
            // The rapid cheat claims kRapidFactor hits for the round.
            for (int k = p.cheat == BotCheat::rapid ? kRapidFactor : 1; k > 0; --k) bot_hit(b, p, enemy, kind);
            // Ties hit reports to the weapon's rate, so ticks between two shots do not report
            // again.
            st.next_hit = p.clock + static_cast<double>(w.fire_interval);
        }
        keys |= st.strafe;
        // The speed cheat rushes whoever it fights: its fast walk is its edge.
        if (p.cheat == BotCheat::speed) keys |= kKeyForward;
    } else {
        if (bot_stuck(p)) unstick(p, st, keys);
        turn_towards(q, st, st.yaw, 0.0f, max_turn);
        keys |= kKeyForward | st.strafe;
        // The odds are per tick, so the rate follows the tick rate: at 60 ticks a second this is a
        // jump about every 4 s, and the grenade below comes about every 20 s.
        if (bot_random_int(p, 240) == 0) keys |= kKeyJump;
        if (q.grenades > 0 && bot_random_int(p, 1200) == 0) {
            GrenadeThrowMsg m;
            // The fuse lies between 1 and 3.
            m.fuse = static_cast<float>(1.0 + 2.0 * bot_random(p));
            if (b.client->send(m)) {
                q.grenades -= 1;
                p.stats.grenades_thrown += 1;
            }
        }
    }
    p.keys = keys;
    return true;
}

// The movement cheats, after the body's own step.
void cheat_step(BotPlay& p, Vec3 before) {
    Player& q = p.body;
    const World& w = *p.map->world;
    if (p.cheat == BotCheat::speed) {
        // Stretches the ground covered in this step: 0.10 units become 0.15, while z stays as the
        // body's own step left it.
        const float nx = before.x + (q.pos.x - before.x) * kCheatSpeed;
        const float ny = before.y + (q.pos.y - before.y) * kCheatSpeed;
        // Tests the stretched end point at two heights, so that the body does not land inside a
        // wall. If either is solid, the ordinary step stands.
        if (!is_solid(w, nx, ny, q.pos.z) && !is_solid(w, nx, ny, q.pos.z + 1.35f)) {
            q.pos.x = nx;
            q.pos.y = ny;
            // The eye was computed for the old position and has to follow the new one.
            update_eye(q, p.clock);
        }
    } else if (p.cheat == BotCheat::fly && p.clock > 3.0) {
        const int cx = static_cast<int>(q.pos.x), cy = static_cast<int>(q.pos.y);
        if (cx < 0 || cx >= 512 || cy < 0 || cy >= 512) return;
        // Over a floor at z 50 the target is 50 - 2.25 - 10 = 37.75. Smaller z is higher, and the
        // lower bound of 1 keeps the body below the top of the map.
        const float hover = std::max(1.0f, static_cast<float>(floor_height(w, cx, cy)) - 2.25f - kFlyHeight);
        if (q.pos.z > hover) q.pos.z = std::max(hover, q.pos.z - 0.15f);  // rises within the report tolerance
        // Clears the fall speed that the body's step has gathered, or it would grow from tick to
        // tick.
        q.vel.z = 0.0f;
        q.airborne = 1;
        update_eye(q, p.clock);
    }
}

// --- verbs -------------------------------------------------------------------

std::string no_check(const BotAction&) { return ""; }

// Accepts the text only if all of it is one finite number, so "", "3x", "inf" and "nan" are
// refused. On refusal `out` keeps its value, which the verbs use for their defaults.
bool parse_float(const std::string& s, float& out) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    out = static_cast<float>(v);
    return true;
}
bool parse_int(const std::string& s, int& out) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // The range check comes before the cast, so the value fits an int.
    if (end == s.c_str() || *end != '\0' || v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}
std::string floats_check(const BotAction& a) {
    float f;
    for (const std::string& s : a.args)
        if (!parse_float(s, f)) return "not a number: " + s;
    return "";
}
// Names give their place in the list, so "legs" is 3. Other text has to be a number from 0 to 255,
// which lets a script report kinds that have no name; -1 means neither.
int hit_kind_of(const std::string& s) {
    static const char* names[] = {"torso", "head", "arms", "legs", "melee"};
    for (int i = 0; i < 5; ++i)
        if (s == names[i]) return i;
    int k = -1;
    return parse_int(s, k) && k >= 0 && k <= 255 ? k : -1;
}
// A name's place in the list is its bit, so "jump" is 1 << 5 = 32, and the order must agree with
// the kKey constants. 0 stands for an unknown name, which is why keys_check treats "none" apart.
uint32_t key_of(const std::string& s) {
    static const char* names[] = {"forward", "back", "left", "right", "fire", "jump", "crouch", "sneak"};
    for (int i = 0; i < 8; ++i)
        if (s == names[i]) return 1u << i;
    return 0;
}
std::string keys_check(const BotAction& a) {
    for (const std::string& s : a.args)
        if (s != "none" && key_of(s) == 0) return "unknown key: " + s;
    return "";
}
std::string on_off_check(const BotAction& a) {
    return a.args.size() == 1 && (a.args[0] == "on" || a.args[0] == "off") ? "" : "on or off";
}

// Replaces the whole key state; "none" adds no bit, so `keys none` lets go of everything.
bool verb_keys(Bot&, BotPlay& p, const BotAction& a) {
    uint32_t k = 0;
    for (const std::string& s : a.args) k |= key_of(s);
    p.keys = k;
    return true;
}
// Changes one key and leaves the others held, unlike verb_keys. A missing argument means on.
bool verb_press(uint32_t key, BotPlay& p, const BotAction& a) {
    if (a.args.empty() || a.args[0] == "on")
        p.keys |= key;
    else
        p.keys &= ~key;
    return true;
}
bool verb_fire(Bot&, BotPlay& p, const BotAction& a) { return verb_press(kKeyFire, p, a); }
bool verb_crouch(Bot&, BotPlay& p, const BotAction& a) { return verb_press(kKeyCrouch, p, a); }
bool verb_jump(Bot&, BotPlay& p, const BotAction&) {
    p.keys |= kKeyJump;
    return true;
}
bool verb_look(Bot&, BotPlay& p, const BotAction& a) {
    float v[3] = {0.0f, 0.0f, 0.0f};
    // The results need no check: floats_check refused bad numbers when the script was read, and
    // the verb table demands three arguments.
    for (int i = 0; i < 3; ++i) parse_float(a.args[i], v[i]);
    set_orientation(p.body, v[0], v[1], v[2]);
    return true;
}
// Returns false while no enemy is known; run_script then holds the script at this action and tries
// again on the next tick.
bool verb_aim(Bot& b, BotPlay& p, const BotAction& a) {
    const int e = bot_nearest_enemy(b, p, false);
    if (e < 0) return false;
    bot_face(p, bot_aim_point(p.others[e], a.args.empty() ? 0 : hit_kind_of(a.args[0])));
    return true;
}
bool verb_hit(Bot& b, BotPlay& p, const BotAction& a) {
    int target = -1;
    if (a.args.size() > 1) parse_int(a.args[1], target);
    // A missing or negative id falls back to the nearest enemy, in sight or not.
    if (target < 0) target = bot_nearest_enemy(b, p, false);
    if (target < 0) return false;
    bot_hit(b, p, target, hit_kind_of(a.args[0]));
    return true;
}
std::string hit_check(const BotAction& a) {
    if (hit_kind_of(a.args[0]) < 0) return "hit kind: torso, head, arms, legs, melee or 0..255";
    int t;
    if (a.args.size() > 1 && !parse_int(a.args[1], t)) return "not a player id: " + a.args[1];
    return "";
}
std::string aim_check(const BotAction& a) {
    return a.args.empty() || hit_kind_of(a.args[0]) >= 0 ? "" : "aim at torso, head, arms or legs";
}
bool verb_reload(Bot& b, BotPlay& p, const BotAction&) {
    b.client->send_reload();
    p.reload_done = p.clock + static_cast<double>(weapon_of(p.body).reload_time);
    return true;
}
bool verb_grenade(Bot& b, BotPlay& p, const BotAction& a) {
    GrenadeThrowMsg m;
    parse_float(a.args[0], m.fuse);
    if (b.client->send(m)) {
        p.body.grenades -= 1;
        p.stats.grenades_thrown += 1;
    }
    return true;
}
bool verb_tool(Bot& b, BotPlay& p, const BotAction& a) {
    int t = 0;
    parse_int(a.args[0], t);
    p.body.tool = t & 255;
    b.client->send_tool(static_cast<uint8_t>(t));
    return true;
}
std::string tool_check(const BotAction& a) {
    int t;
    return parse_int(a.args[0], t) && t >= 0 && t <= 255 ? "" : "tool 0..255";
}
bool verb_moveto(Bot& b, BotPlay& p, const BotAction& a) {
    float x = 0.0f, y = 0.0f;
    parse_float(a.args[0], x);
    parse_float(a.args[1], y);
    // Fails while the bot is dead or has no map, so the script waits for the spawn. A target
    // outside the map fails on each try as well.
    return bot_teleport(b, p, x, y);
}
bool verb_approach(Bot& b, BotPlay& p, const BotAction& a) {
    float d = 20.0f;
    if (!a.args.empty()) parse_float(a.args[0], d);
    const int e = bot_nearest_enemy(b, p, false);
    if (e < 0) return false;
    const Vec3 t = p.others[e].pos;
    const float dx = p.body.pos.x - t.x;
    const float dy = p.body.pos.y - t.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // The goal lies `d` units from the enemy on the line towards the bot: enemy at (100, 100), bot
    // at (200, 100) and 20 give (120, 100). If both stand on one spot, the factor 0 makes the goal
    // the enemy's own place.
    const float k = len > 0.0f ? d / len : 0.0f;
    return bot_teleport(b, p, t.x + dx * k, t.y + dy * k);
}
bool verb_near(Bot& b, BotPlay& p, const BotAction& a) {
    float d = 30.0f;
    if (!a.args.empty()) parse_float(a.args[0], d);
    const int e = bot_nearest_enemy(b, p, false);
    if (e < 0) return false;
    const Vec3 t = p.others[e].pos;
    // A condition and not an action: false holds the script here. It tests a square around the
    // bot, not a circle, and ignores height.
    return std::fabs(t.x - p.body.pos.x) <= d && std::fabs(t.y - p.body.pos.y) <= d;
}
bool verb_play(Bot&, BotPlay& p, const BotAction& a) {
    p.random_play = a.args[0] == "on";
    // Lets go of the keys that the fight set last, since nothing else would release them.
    if (!p.random_play) p.keys = 0;
    return true;
}
bool verb_wait(Bot&, BotPlay&, const BotAction&) { return true; }

// Each row gives name, usage, least and most arguments, check and action. The parser enforces the
// counts before it calls the check, which is why checks and verbs may read required arguments
// without testing for them.
std::vector<BotVerb>& verb_table() {
    static std::vector<BotVerb> v = {
        {"wait", "wait (nothing; the time is the point)", 0, 0, no_check, verb_wait},
        {"keys", "keys [forward back left right fire jump crouch sneak | none]...", 1, 8, keys_check, verb_keys},
        {"fire", "fire on|off", 1, 1, on_off_check, verb_fire},
        {"crouch", "crouch on|off", 1, 1, on_off_check, verb_crouch},
        {"jump", "jump", 0, 0, no_check, verb_jump},
        {"look", "look X Y Z", 3, 3, floats_check, verb_look},
        {"aim", "aim [torso|head|legs]  (at the nearest enemy)", 0, 1, aim_check, verb_aim},
        {"hit", "hit KIND [ID]  (report a hit on ID or the nearest enemy)", 1, 2, hit_check, verb_hit},
        {"reload", "reload", 0, 0, no_check, verb_reload},
        {"grenade", "grenade FUSE", 1, 1, floats_check, verb_grenade},
        {"tool", "tool N", 1, 1, tool_check, verb_tool},
        {"moveto", "moveto X Y  (burst of position reports)", 2, 2, floats_check, verb_moveto},
        {"approach", "approach [DISTANCE]  (to the nearest enemy, default 20)", 0, 1, floats_check, verb_approach},
        {"near", "near [DISTANCE]  (waits until an enemy is this near on x and y, default 30)", 0, 1, floats_check,
         verb_near},
        {"play", "play on|off  (random fighting)", 1, 1, on_off_check, verb_play},
    };
    return v;
}

void run_script(Bot& b, BotPlay& p) {
    if (p.script == nullptr) return;
    const double t = b.client->now() - p.start;
    // Runs as many actions as are due, so several with the same time happen within one tick, in
    // the order of the script.
    while (p.script_pos < p.script->actions.size()) {
        const BotAction& a = p.script->actions[p.script_pos];
        // Actions meant for other bots are passed over without touching last_action, so a relative
        // time counts from this bot's own previous action.
        if (a.bot >= 0 && a.bot != b.index) {
            ++p.script_pos;
            continue;
        }
        // If the last action ran at 5.2, "+2" is due at 7.2, while a plain "7" is due at 7.0.
        const double due = a.relative ? p.last_action + a.time : a.time;
        if (due > t) return;
        const BotVerb* v = nullptr;
        // The last match wins, so a verb added later under an existing name replaces it.
        // bot_script_parse looks names up the same way.
        for (const BotVerb& cand : verb_table())
            if (a.verb == cand.name) v = &cand;
        if (v != nullptr && !v->run(b, p, a)) return;  // not yet possible: again next tick
        // Stores when the action really ran and not when it was due, so a wait also moves the
        // relative times after it.
        p.last_action = t;
        ++p.script_pos;
    }
}

}  // namespace

// Has to be called before a script that uses the verb is parsed, because the parser refuses
// unknown names.
void bot_add_verb(const BotVerb& v) { verb_table().push_back(v); }
const std::vector<BotVerb>& bot_verbs() { return verb_table(); }

// Returns the slot, which the behaviour later gets in its calls and needs for bot_behaviour_hooks.
// A registration after play has begun still works: ticks enlarge `ext` and rebuild their order
// when the number of behaviours changes.
int bot_add_behaviour(const char* name, BotBehaviourFn fn, int priority) {
    behaviours().push_back(Behaviour{name, fn, priority});
    return static_cast<int>(behaviours().size()) - 1;
}

void bot_behaviour_hooks(int slot, BotPacketFn packet, BotReportFn report) {
    if (slot < 0 || static_cast<size_t>(slot) >= behaviours().size()) return;
    behaviours()[static_cast<size_t>(slot)].packet = packet;
    behaviours()[static_cast<size_t>(slot)].report = report;
}

// Reads one action a line as time, optional @bot, verb and arguments, such as "+1.5 @2 hit head".
// Everything is checked here so that run_script need not report errors. On an error the function
// returns false, and `out` keeps the actions read before the bad line.
bool bot_script_parse(const std::string& text, BotScript& out, std::string& error) {
    out.actions.clear();
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        BotAction a;
        a.line = n;
        char* end = nullptr;
        a.relative = w[0][0] == '+';
        const char* t = w[0].c_str() + (a.relative ? 1 : 0);
        a.time = std::strtod(t, &end);
        // Writing the test as not >= 0 refuses NaN together with negative times, also behind a
        // plus sign.
        if (end == t || *end != '\0' || !(a.time >= 0.0) || a.time > 1e6) {
            error = "line " + std::to_string(n) + ": a time in seconds first, not " + w[0];
            return false;
        }

        size_t i = 1;
        if (i < w.size() && w[i][0] == '@') {
            int bot = -1;
            if (!parse_int(w[i].substr(1), bot) || bot < 0) {
                error = "line " + std::to_string(n) + ": bad bot number " + w[i];
                return false;
            }
            a.bot = bot;
            ++i;
        }
        if (i >= w.size()) {
            error = "line " + std::to_string(n) + ": no action";
            return false;
        }
        a.verb = w[i++];
        a.args.assign(w.begin() + static_cast<long>(i), w.end());
        const BotVerb* v = nullptr;
        for (const BotVerb& cand : verb_table())
            if (a.verb == cand.name) v = &cand;
        if (v == nullptr) {
            error = "line " + std::to_string(n) + ": unknown action " + a.verb;
            return false;
        }
        // Must come before the check below, which may read arguments that exist just when the
        // count is right.
        if (a.args.size() < v->min_args || a.args.size() > v->max_args) {
            error = "line " + std::to_string(n) + ": usage: " + v->usage;
            return false;
        }
        const std::string why = v->check(a);
        if (!why.empty()) {
            error = "line " + std::to_string(n) + ": " + why;
            return false;
        }
        out.actions.push_back(std::move(a));
    }
    return true;
}

bool bot_script_load(const char* path, BotScript& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = std::string("cannot read ") + path;
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return bot_script_parse(ss.str(), out, error);
}

// A linear congruential generator that belongs to the bot, so one bot's draws do not disturb
// another's. The low bits of such a generator repeat quickly; dropping eight leaves 24 bits, and
// dividing by 2^24 gives a value from 0 up to but not including 1.
double bot_random(BotPlay& p) {
    p.rng = p.rng * 1664525u + 1013904223u;
    return static_cast<double>(p.rng >> 8) / 16777216.0;
}

// For n of 1 or less the answer is 0 and no number is drawn.
int bot_random_int(BotPlay& p, int n) { return n <= 1 ? 0 : static_cast<int>(bot_random(p) * n) % n; }

// Returns the nearest living enemy's id or -1. `range` counts only together with need_sight;
// without it, enemies anywhere on the map are considered. A player whose team is still negative is
// passed over, and on equal distance the lower id wins.
int bot_nearest_enemy(const Bot& b, const BotPlay& p, bool need_sight, float range) {
    int best = -1;
    float best_d = 0.0f;
    const Vec3 me = p.body.eye;
    for (int i = 0; i < kMaxPlayers; ++i) {
        const BotOther& o = p.others[i];
        if (i == b.own_id || !o.alive || o.team < 0 || o.team == b.team) continue;
        const float dx = o.pos.x - me.x, dy = o.pos.y - me.y, dz = o.pos.z - me.z;
        if (need_sight) {
            // The cheap box test comes before the sight line, which has to walk through the world.
            if (std::fabs(dx) > range || std::fabs(dy) > range) continue;
            if (!p.map || p.map->image_size == 0) continue;
            if (!bot_can_see(p, o.pos)) continue;
        }
        const float d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Answers once per window of at least 0.75 s and starts the next window with that same call, so it
// is not a pure question: a second call in the same tick gets false. Height is ignored, so hopping
// against a wall still counts as stuck.
bool bot_stuck(BotPlay& p) {
    constexpr double kLook = 0.75;
    constexpr float kHeadway = 1.5f;  // units: a fifth of a walk over kLook
    // A negative time means that no window has begun yet; the first call just notes the place.
    if (p.progress_time < 0.0 || p.clock < p.progress_time) {
        p.progress_time = p.clock;
        p.progress_from = p.body.pos;
        return false;
    }
    if (p.clock - p.progress_time < kLook) return false;
    const float dx = p.body.pos.x - p.progress_from.x, dy = p.body.pos.y - p.progress_from.y;
    p.progress_time = p.clock;
    p.progress_from = p.body.pos;
    return dx * dx + dy * dy < kHeadway * kHeadway;
}

bool bot_can_see(const BotPlay& p, Vec3 point) {
    if (!p.map || p.map->image_size == 0) return false;
    const Vec3 me = p.body.eye;
    return line_of_sight_long(*p.map->world, me.x, me.y, me.z, point.x, point.y, point.z, 512) != 0;
}

int bot_hidden_enemy(const Bot& b, const BotPlay& p, float range) {
    int best = -1;
    float best_d = 0.0f;
    const Vec3 me = p.body.eye;
    for (int i = 0; i < kMaxPlayers; ++i) {
        const BotOther& o = p.others[i];
        if (i == b.own_id || !o.alive || o.team < 0 || o.team == b.team) continue;
        const float dx = o.pos.x - me.x, dy = o.pos.y - me.y, dz = o.pos.z - me.z;
        if (std::fabs(dx) > range || std::fabs(dy) > range) continue;
        // Hidden means that the reported position, the torso and the legs are all out of sight,
        // which is stricter than the single point tested by bot_nearest_enemy.
        if (bot_can_see(p, o.pos) || bot_can_see(p, bot_aim_point(o, 0)) || bot_can_see(p, bot_aim_point(o, 3)))
            continue;
        const float d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

const char* bot_cheat_name(BotCheat c) {
    switch (c) {
    case BotCheat::none: return "none";
    case BotCheat::aimbot: return "aimbot";
    case BotCheat::wallhack: return "wallhack";
    case BotCheat::speed: return "speed";
    case BotCheat::fly: return "fly";
    case BotCheat::rapid: return "rapid";
    case BotCheat::reach: return "reach";
    }
    return "?";
}

// Compares with bot_cheat_name, so both use one spelling. "none" is not accepted, and on failure
// `out` is left alone.
bool bot_cheat_parse(const std::string& text, BotCheat& out) {
    for (BotCheat c : {BotCheat::aimbot, BotCheat::wallhack, BotCheat::speed, BotCheat::fly, BotCheat::rapid,
                       BotCheat::reach})
        if (text == bot_cheat_name(c)) {
            out = c;
            return true;
        }
    return false;
}

// The reported position serves as the head, and z grows downwards: a head at z 30 has its torso at
// 30.9 and its legs at 31.8. Kinds other than 1 and 3 use the torso.
Vec3 bot_aim_point(const BotOther& o, int kind) {
    Vec3 v = o.pos;
    if (kind == 3)
        v.z += 1.8f;
    else if (kind != 1)
        v.z += 0.9f;
    return v;
}

// Gives other behaviours the fight's turning pace. The angles are read from the body on each call,
// so no state is kept, and one call turns by at most 0.42 radians on each axis.
void bot_turn_view(Player& q, float yaw, float pitch, double seconds) {
    float look_yaw, look_pitch;
    look_of(q, look_yaw, look_pitch);
    turn_view(q, look_yaw, look_pitch, yaw, pitch, kTurnRate * static_cast<float>(std::min(seconds, 0.1)));
}

bool bot_cheat_hunts(BotCheat c) {
    return c == BotCheat::aimbot || c == BotCheat::wallhack || c == BotCheat::rapid || c == BotCheat::speed;
}

// Faces the point at once, without a turning rate. A point exactly at the eye has no direction and
// leaves the view unchanged.
void bot_face(BotPlay& p, Vec3 point) {
    const Vec3 e = p.body.eye;
    float dx = point.x - e.x, dy = point.y - e.y, dz = point.z - e.z;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(len > 0.0f)) return;
    set_orientation(p.body, dx / len, dy / len, dz / len);
}

bool bot_hit(Bot& b, BotPlay& p, int target, int kind) {
    // The server checks the aim against what it has: send the look first.
    if (p.body.forward.x != p.sent_forward.x || p.body.forward.y != p.sent_forward.y ||
        p.body.forward.z != p.sent_forward.z) {
        // Recording the view here keeps send_state from sending the same one again.
        if (b.client->send_orientation(p.body.forward)) p.sent_forward = p.body.forward;
    }
    if (!b.client->send_hit(static_cast<uint8_t>(target), static_cast<uint8_t>(kind))) return false;
    p.stats.hits_sent += 1;
    return true;
}

// Walks `at` to (x, y) through reports that move at most 2 units over the ground and 2 in height,
// and leaves it at the last one sent. The limit of 2000 reports ends the loop if the goal is never
// settled on; it is far more than a straight line across a 512-unit map needs.
void bot_walk_reports(const World& w, Vec3& at, float x, float y, const std::function<void(Vec3)>& send) {
    auto stand_z = [&](float px, float py) {
        // z grows downwards, so standing on a floor at z 40 means 37.7.
        return static_cast<float>(floor_height(w, static_cast<int>(px), static_cast<int>(py))) - 2.3f;
    };
    for (int sent = 0; sent < 2000; ++sent) {
        const float dx = x - at.x, dy = y - at.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        Vec3 next = at;
        if (len <= 2.0f) {
            next.x = x;
            next.y = y;
        } else {
            next.x = at.x + dx / len * 2.0f;
            next.y = at.y + dy / len * 2.0f;
        }
        // Climb or drop first when the ground changes by more than a step.
        const float want = std::min(stand_z(next.x, next.y), stand_z(at.x, at.y));
        if (std::fabs(want - at.z) > 2.0f) {
            // Moves in height alone. From 37.7 towards 32.7 it reports 35.7 and 33.7; the rest is
            // under 2 units and is taken with the next step ahead.
            next = at;
            next.z = at.z + (want > at.z ? 2.0f : -2.0f);
        } else if (next.x == x && next.y == y) {
            // At the goal its own ground counts, since `want` may still be the higher ground
            // beside it.
            next.z = stand_z(x, y);
            if (std::fabs(next.z - at.z) > 2.0f) next.z = at.z + (next.z > at.z ? 2.0f : -2.0f);
        } else {
            next.z = want;
        }
        send(next);
        at = next;
        if (at.x == x && at.y == y && std::fabs(at.z - stand_z(x, y)) < 0.01f) break;
    }
}

bool bot_teleport(Bot& b, BotPlay& p, float x, float y) {
    if (!p.alive || !p.map || p.map->image_size == 0) return false;
    // The test is written as what must hold, so that a NaN coordinate is refused too.
    if (!(x >= 0.5f && x < 511.5f && y >= 0.5f && y < 511.5f)) return false;
    Player& q = p.body;
    Vec3 at = q.pos;
    bot_walk_reports(*p.map->world, at, x, y, [&](Vec3 next) { b.client->send_position(next); });
    q.pos = at;
    q.vel = Vec3{};
    q.airborne = 1;
    update_eye(q, p.clock);
    // The burst has just reported the position, so the next regular report waits its full
    // interval.
    p.next_position = p.clock + kPositionEvery;
    return true;
}

// Forgets what belongs to one connection or map; the statistics, the script position and the
// behaviours' state carry on. The bot counts as dead until its next spawn, which keeps
// bot_play_tick from moving it.
void bot_play_leave(BotPlay& p) {
    p.alive = false;
    p.body.alive = 0;
    p.keys = 0;
    // Matches no real key state, so the keys are sent afresh after the next spawn even if nothing
    // is pressed.
    p.sent_keys = 0xffffffffu;
    p.reload_done = 0.0;
    for (BotOther& o : p.others) o = BotOther{};
    // A negative time keeps the pause until the next update from being counted as a gap.
    p.stats.last_world_update = -1.0;
}

void bot_play_packet(Bot& b, BotPlay& p, const Received& r) {
    // Packets arrive while the map is still loading, before bot_play_tick has first run, so `ext`
    // is given its size here too. The hooks below then run before the handling here and see the
    // state as it was before the packet.
    if (p.ext.size() < behaviours().size()) p.ext.resize(behaviours().size());
    for (size_t i = 0; i < behaviours().size(); ++i)
        if (behaviours()[i].packet != nullptr) behaviours()[i].packet(b, p, static_cast<int>(i), r);
    switch (r.id) {
    case kMsgWorldUpdate: {
        WorldUpdateMsg m;
        if (!read_message(r.bytes.data(), r.bytes.size(), m)) break;
        for (int i = 0; i < kMaxPlayers; ++i) {
            BotOther& o = p.others[i];
            // A position of exactly (0, 0, 0) is read as no living player in that slot.
            o.alive = m.pos[i].x != 0.0f || m.pos[i].y != 0.0f || m.pos[i].z != 0.0f;
            o.pos = m.pos[i];
            o.look = m.look[i];
        }
        BotStats& s = p.stats;
        if (b.phase == Bot::Phase::playing) {
            // Without an earlier update or before the first play tick there is nothing to measure
            // from.
            if (s.last_world_update >= 0.0 && p.start >= 0.0) {
                const double gap = r.time - s.last_world_update;
                if (gap > s.longest_gap) s.longest_gap = gap;
                // Both ends of the gap must lie after steady_from, so a gap that began earlier
                // does not count as steady.
                if (s.steady_from >= 0.0 && s.last_world_update >= s.steady_from && gap > s.longest_steady_gap)
                    s.longest_steady_gap = gap;
            }
            if (s.first_world_update < 0.0) s.first_world_update = r.time;
            s.last_world_update = r.time;
            s.world_updates += 1;
        }
        break;
    }
    case kMsgPlayerPosition: {
        PlayerPositionMsg m;
        if (!read_message(r.bytes.data(), r.bytes.size(), m)) break;
        // The server's word replaces the local position, and the next step goes on from there.
        p.body.pos = m.pos;
        p.body.eye = m.pos;
        p.stats.corrections += 1;
        p.stats.sent_count = 0;  // put back: no walk of its own
        break;
    }
    case kMsgExistingPlayer: {
        ExistingPlayerMsg m;
        if (read_message(r.bytes.data(), r.bytes.size(), m) && m.player_id < kMaxPlayers)
            p.others[m.player_id].team = m.team;
        break;
    }
    case kMsgPlayerSpawn: {
        PlayerSpawnMsg m;
        if (!read_message(r.bytes.data(), r.bytes.size(), m) || m.player_id >= kMaxPlayers) break;
        p.others[m.player_id].team = m.team;
        if (m.player_id == b.own_id && b.own_id >= 0) {
            // Stored before spawn_body, which keeps this field and fills the ammunition by it.
            p.body.weapon = m.weapon;
            // Spawns before the bot's first death are not counted as respawns.
            if (p.stats.last_death >= 0.0) {
                p.stats.respawns += 1;
                p.stats.last_respawn = r.time;
            }
            spawn_body(b, p, m.pos);
        }
        break;
    }
    case kMsgPlayerLeft:
        // Clears the whole entry, team included, since the slot may go to someone on the other
        // side.
        if (r.bytes.size() >= 2 && r.bytes[1] < kMaxPlayers) p.others[r.bytes[1]] = BotOther{};
        break;
    case kMsgKillNotice: {
        KillNoticeMsg m;
        if (!read_message(r.bytes.data(), r.bytes.size(), m)) break;
        // The victim is tested first, so a bot that kills itself counts a death and no kill.
        if (m.victim == b.own_id) {
            p.alive = false;
            p.body.alive = 0;
            p.stats.deaths += 1;
            p.stats.last_death = r.time;
        } else if (m.killer == b.own_id && m.kind < 4) {
            p.stats.kills += 1;
        }
        if (m.victim < kMaxPlayers) p.others[m.victim].alive = false;
        break;
    }
    case kMsgHealthUpdate:
        if (r.bytes.size() >= 2) p.body.health = r.bytes[1];
        break;
    case kMsgReload: {
        ReloadMsg m;
        if (read_message(r.bytes.data(), r.bytes.size(), m) && m.player_id == b.own_id) {
            // The server's numbers replace the bot's own count, and clearing reload_done ends the
            // local reload.
            p.body.clip_ammo = m.clip_ammo;
            p.body.reserve_ammo = m.reserve_ammo;
            p.reload_done = 0.0;
        }
        break;
    }
    case kMsgRestock:
        if (r.bytes.size() >= 2 && r.bytes[1] == b.own_id) {
            const WeaponSpec& w = weapon_of(p.body);
            p.body.clip_ammo = w.clip_size;
            p.body.reserve_ammo = w.reserve_size;
            p.body.grenades = 3;
            p.body.health = 100;
        }
        break;
    case kMsgBlockAction: {
        BlockActionMsg m;
        if (!read_message(r.bytes.data(), r.bytes.size(), m)) break;
        // Each bot notes the blast for itself, whether or not it is the editor who applies it to
        // the world.
        if (m.kind == 3) {
            p.stats.has_blast = true;
            p.stats.last_blast[0] = m.x;
            p.stats.last_blast[1] = m.y;
            p.stats.last_blast[2] = m.z;
        }
        if (p.map && p.map->editor == b.index) apply_block_action(p, m);
        break;
    }
    default: break;
    }
}

// One step of play. The order matters: the script acts first, so that `play off` holds for the
// behaviours of the same tick; they choose the keys; the keys drive the body; and the result is
// sent last.
void bot_play_tick(Bot& b, BotPlay& p) {
    GameClient& c = *b.client;
    const double now = c.now();
    if (p.start < 0.0) {
        p.start = now;
        p.last_step = now;
        // Multiplying by an odd constant gives each index its own value, so bots that share a seed
        // still draw different numbers, and the same seed and index draw the same ones again.
        p.rng = 2654435761u * static_cast<uint32_t>(b.index + 1) ^ p.rng;
        // Loads the map if that has not happened yet. If it fails the map is dropped, and the bot
        // goes on without moving.
        if (p.map && p.map->image_size == 0 && !bot_play_load_map(p, c.map().image)) p.map.reset();
    }
    if (p.map) {
        BotMap& m = *p.map;
        // The first bot to tick becomes the editor, and another takes over once it has been silent
        // for more than a second. The comparison needs clients whose clocks agree.
        if (m.editor == b.index || m.editor < 0 || now - m.editor_seen > kEditorTimeout) m.editor = b.index;
        if (m.editor == b.index) {
            m.editor_seen = now;
            world_maintain(*m.world);
        }
    }
    const float dt = static_cast<float>(now - p.last_step);
    p.last_step = now;
    p.clock = now - p.start;
    if (p.ext.size() < behaviours().size()) p.ext.resize(behaviours().size());

    run_script(b, p);
    // Lower priority first; the slot stays the registration index.
    static std::vector<int> order;
    if (order.size() != behaviours().size()) {
        order.clear();
        for (size_t i = 0; i < behaviours().size(); ++i) order.push_back(static_cast<int>(i));
        std::stable_sort(order.begin(), order.end(),
                         [](int x, int y) { return behaviours()[x].priority < behaviours()[y].priority; });
    }
    for (int i : order)
        if (behaviours()[i].fn(b, p, i)) break;

    // A dead bot stops here, after its script and behaviours have had their turn.
    if (!p.alive || !p.map) return;
    Player& q = p.body;
    if (p.reload_done != 0.0 && p.reload_done <= p.clock) {
        reload_step(q, p.clock);
        // The time that reload_step leaves in the body is the next one to wait for; 0 means that
        // no reload is running.
        p.reload_done = q.reload_done_time;
    }
    set_keys_on_body(p);
    // A jump starts on the press, not while the key is held. It has to be read before send_state,
    // which overwrites sent_keys.
    q.jump = (p.keys & kKeyJump) != 0 && (p.sent_keys & kKeyJump) == 0 ? 1 : 0;
    const Vec3 before = q.pos;
    // After a stall the body moves by 0.1 s at most, so one late tick does not become a single
    // huge step.
    if (dt > 0.0f) move_player(*p.map->world, q, dt > 0.1f ? 0.1f : dt, p.clock);
    if (p.cheat != BotCheat::none) cheat_step(p, before);
    weapon_step(p);
    send_state(b, p);
}

std::string bot_play_report(const Bot& b, const BotPlay& p) {
    std::string out = "sent";
    bool any = false;
    for (int id = 0; id < 256; ++id) {
        // The client may be missing, and the counts are then 0.
        const size_t k = b.client ? b.client->sent_count(static_cast<uint8_t>(id)) : 0;
        if (k == 0) continue;
        out += " " + std::to_string(id) + ":" + std::to_string(k);
        any = true;
    }
    if (!any) out += " nothing";
    const BotStats& s = p.stats;
    char line[256];
    // n updates enclose n - 1 intervals, so 101 updates over 10 s are reported as 10.0 a second; a
    // span of 0 prints 0.
    const double span = s.last_world_update - s.first_world_update;
    std::snprintf(line, sizeof line,
                  "; kills %d deaths %d respawns %d corrections %d hits sent %d grenades %d fast seconds %d; "
                  "WorldUpdate %zu "
                  "(%.1f/s), longest gap %.0f ms (%.0f ms once all had joined)",
                  s.kills, s.deaths, s.respawns, s.corrections, s.hits_sent, s.grenades_thrown, s.fast_seconds,
                  s.world_updates,
                  span > 0.0 ? static_cast<double>(s.world_updates - 1) / span : 0.0, s.longest_gap * 1000.0,
                  s.longest_steady_gap * 1000.0);
    out += line;
    for (size_t i = 0; i < behaviours().size(); ++i)
        if (behaviours()[i].report != nullptr && i < p.ext.size() && p.ext[i].has_value())
            out += "; " + behaviours()[i].report(b, p, static_cast<int>(i));
    return out;
}

namespace {
// Random fighting is the first behaviour; the ones registered later follow it.
[[maybe_unused]] const int kFightSlot = bot_add_behaviour("fight", fight, 100);
}  // namespace
