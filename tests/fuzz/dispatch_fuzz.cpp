// Client traffic: connections, disconnections, packets of every message id
// from joined and not-yet-joined peers, frames and calendar time, on a
// server with players, grenades in flight and objectives.
//
// Input: one byte of set-up (bit 0: territory control instead of capture
// the flag; bits 1-2: the player limit 32, 5, 8 or 16), then records, each
// an operation byte and its arguments (missing bytes read as 0):
//   0 message   peer, id (from the table of client messages), length kind,
//               body: a packet of the message's own length, one byte
//               shorter or longer, or of a length given by the next byte
//   1 raw       peer, length, bytes: any id, any length (up to 4 KiB)
//   2 connect   peer, address (one of eight, the last kicked among them),
//               flags (bit 0: the wrong client checksum)
//   3 disconnect peer
//   4 frames    passes 1..8 and the step between them (1/60 s .. 3 s)
//   5 calendar  seconds to skip, 1..64
//   6 join      peer, team, weapon and name choice
//   7 chat      peer, command (votekick, yes, kick, ban, admin, ping, help,
//               lines to all and to the team), target slot
//   8 near      peer, kind, three signed offsets: a position report, a
//               block action, an orientation or an aimed hit, built around
//               the sender's own position so that the checks pass
//   9 grenade   peer, fuse
//  10 walk      peer, target (an objective or a player), height offset:
//               position reports, each within the tolerance of the last,
//               that take the player to the target (clients may do this)
//  11 map       a map change: every slot back on no team (keeping its
//               stock and where it stood), the mode reset, the map sent
//  12 dig       peer, count, flags: the weapon drawn (bit 0 clear), fire held
//               (bit 1), then 1..256 removals of one block or a stack around
//               the sender, some beyond the weapon's reach; what goes through
//               must be paid for by the shots the server counted meanwhile
// Peers 0..4 start with slots 0..4 (0, 1 on team 0, 2, 3 on team 1, 4 not
// joined). The invariants are checked after every record and every frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/server.h"
#include "game/weapons.h"
#include "net/game_host.h"
#include "net/messages.h"
#include "support/fuzz_server.h"
#include "support/invariants.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    int8_t s8() { return static_cast<int8_t>(u8()); }
    // n bytes into out, zero-filled past the end.
    void bytes(uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = u8();
    }
};

struct ClientMessage {
    uint8_t id;
    uint8_t size;
};

constexpr ClientMessage kClientMessages[] = {
    {kMsgPlayerPosition, PlayerPositionMsg::kSize}, {kMsgPlayerOrientation, PlayerOrientationMsg::kSize},
    {kMsgInputState, InputStateMsg::kSize},         {kMsgHitReport, HitReportMsg::kSize},
    {kMsgGrenadeThrow, GrenadeThrowMsg::kSize},     {kMsgToolChange, ToolChangeMsg::kSize},
    {kMsgBlockColour, BlockColourMsg::kSize},       {kMsgJoinRequest, JoinRequestMsg::kSize},
    {kMsgBlockAction, BlockActionMsg::kSize},       {kMsgChatMessage, ChatMessageMsg::kSize},
    {kMsgFogColour, FogColourMsg::kSize},           {kMsgReload, ReloadMsg::kSize},
    {kMsgTeamChange, TeamChangeMsg::kSize},         {kMsgWeaponChange, WeaponChangeMsg::kSize},
};
constexpr int kClientMessageCount = sizeof kClientMessages / sizeof kClientMessages[0];

constexpr int kPlayerLimits[4] = {32, 5, 8, 16};
constexpr int64_t kSteps[8] = {FuzzServer::kTicksPerSecond / 60, FuzzServer::kTicksPerSecond / 60,
                               FuzzServer::kTicksPerSecond / 30, FuzzServer::kTicksPerSecond / 10,
                               FuzzServer::kTicksPerSecond / 4,  FuzzServer::kTicksPerSecond,
                               FuzzServer::kTicksPerSecond / 200, 3 * FuzzServer::kTicksPerSecond};

uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

int peer_of(Reader& r) { return r.u8() % FuzzServer::kPeers; }

void put_f32(uint8_t* at, float f) { std::memcpy(at, &f, 4); }
void put_i32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

void op_message(FuzzServer& f, Reader& r) {
    const int peer = peer_of(r);
    const ClientMessage m = kClientMessages[r.u8() % kClientMessageCount];
    const uint8_t kind = r.u8();
    size_t length = m.size;
    switch (kind & 7) {
        case 5: length = m.size - 1; break;
        case 6: length = m.size + 1u; break;
        case 7: length = r.u8(); break;
        default: break;
    }
    uint8_t packet[256] = {};
    if (length > 0) packet[0] = m.id;
    if (length > 1) r.bytes(packet + 1, length - 1);
    f.receive(peer, packet, length);
}

void op_raw(FuzzServer& f, Reader& r) {
    const int peer = peer_of(r);
    size_t length = r.u8();
    if (length == 255) length = 255 + 16u * r.u8();
    if (length > kMaxMessageBytes) length = kMaxMessageBytes;  // ENet refuses larger ones
    std::vector<uint8_t> packet(length);
    r.bytes(packet.data(), length);
    f.receive(peer, packet.data(), length);
}

void op_connect(FuzzServer& f, Reader& r) {
    const int peer = peer_of(r);
    const uint8_t which = r.u8();
    const uint8_t flags = r.u8();
    uint32_t address;
    switch (which % 8) {
        case 0: address = ipv4(10, 0, 0, 1); break;   // on the admin list
        case 1: address = ipv4(10, 0, 0, 66); break;  // on the ban list
        case 2: address = f.server().net.last_kicked_address; break;
        case 3: address = ipv4(127, 0, 0, 1); break;
        case 4: address = 0; break;
        default: address = ipv4(10, 0, 1, static_cast<uint8_t>(which)); break;
    }
    f.connect(peer, address, (flags & 1) != 0 ? FuzzServer::kClientChecksum ^ flags : FuzzServer::kClientChecksum);
}

void op_join(FuzzServer& f, Reader& r) {
    static const char* const kNames[4] = {"Dodoz", "Player", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    const int peer = peer_of(r);
    const uint8_t b = r.u8();
    uint8_t packet[JoinRequestMsg::kSize] = {};
    packet[0] = kMsgJoinRequest;
    packet[JoinRequestMsg::kWeapon] = static_cast<uint8_t>((b >> 1) % 4);  // 3: no such weapon
    packet[JoinRequestMsg::kTeam] = (b & 0x80) != 0 ? r.u8() : static_cast<uint8_t>(b & 1);
    const char* name = kNames[(b >> 3) & 3];
    std::memcpy(packet + JoinRequestMsg::kName, name, std::min<size_t>(std::strlen(name), 16));
    f.receive(peer, packet, sizeof packet);
}

void op_chat(FuzzServer& f, Reader& r) {
    static const char* const kLines[] = {"/votekick %d", "/y",          "/Y",      "/kick %d", "/ban %d",
                                         "/admin %d",    "/ping %d",    "/help",   "hello %d", "/kick %d x",
                                         "/votekick -%d", "/ping 99999999999"};
    const int peer = peer_of(r);
    const uint8_t which = r.u8();
    const int target = r.u8() % 34;
    uint8_t packet[ChatMessageMsg::kSize] = {};
    packet[0] = kMsgChatMessage;
    packet[ChatMessageMsg::kKind] = static_cast<uint8_t>(1 + (which >> 7));
    const int n = std::snprintf(reinterpret_cast<char*>(packet + ChatMessageMsg::kText), kChatChars + 1,
                                kLines[which % (sizeof kLines / sizeof kLines[0])], target);
    f.receive(peer, packet, ChatMessageMsg::kText + static_cast<size_t>(n) + 1);
}

void op_near(FuzzServer& f, Reader& r) {
    const int peer = peer_of(r);
    const uint8_t kind = r.u8();
    const int8_t dx = r.s8(), dy = r.s8(), dz = r.s8();
    const int slot = f.slot_of_peer(peer);
    const Player& p = f.server().game.players[slot >= 0 ? slot : 0];
    uint8_t packet[32] = {};
    switch (kind % 4) {
        case 0: {  // a position report within (or just outside) the tolerance
            packet[0] = kMsgPlayerPosition;
            put_f32(packet + PlayerPositionMsg::kPos, p.pos.x + dx / 32.0f);
            put_f32(packet + PlayerPositionMsg::kPos + 4, p.pos.y + dy / 32.0f);
            put_f32(packet + PlayerPositionMsg::kPos + 8, p.pos.z + dz / 32.0f);
            f.receive(peer, packet, PlayerPositionMsg::kSize);
            break;
        }
        case 1: {  // a block action next to the player
            packet[0] = kMsgBlockAction;
            packet[BlockActionMsg::kKind] = static_cast<uint8_t>((kind >> 2) % 5);
            put_i32(packet + BlockActionMsg::kX, static_cast<int32_t>(std::floor(p.pos.x)) + dx % 6);
            put_i32(packet + BlockActionMsg::kY, static_cast<int32_t>(std::floor(p.pos.y)) + dy % 6);
            put_i32(packet + BlockActionMsg::kZ, static_cast<int32_t>(std::floor(p.pos.z)) + dz % 6);
            f.receive(peer, packet, BlockActionMsg::kSize);
            break;
        }
        case 2: {  // a facing, possibly of zero or huge length
            packet[0] = kMsgPlayerOrientation;
            const float scale = (kind & 0x80) != 0 ? 1e30f : (kind & 0x40) != 0 ? 1e17f : 1.0f / 64.0f;
            put_f32(packet + PlayerOrientationMsg::kForward, dx * scale);
            put_f32(packet + PlayerOrientationMsg::kForward + 4, dy * scale);
            put_f32(packet + PlayerOrientationMsg::kForward + 8, dz * scale);
            f.receive(peer, packet, PlayerOrientationMsg::kSize);
            break;
        }
        default: {  // face another player, fire and report a hit on it
            const int target = static_cast<uint8_t>(dx) % kMaxPlayers;
            const Player& t = f.server().game.players[target];
            packet[0] = kMsgPlayerOrientation;
            put_f32(packet + PlayerOrientationMsg::kForward, t.eye.x - p.eye.x);
            put_f32(packet + PlayerOrientationMsg::kForward + 4, t.eye.y - p.eye.y);
            put_f32(packet + PlayerOrientationMsg::kForward + 8, t.eye.z - p.eye.z + dy / 64.0f);
            f.receive(peer, packet, PlayerOrientationMsg::kSize);
            uint8_t keys[InputStateMsg::kSize] = {kMsgInputState, 0, 0, 0, static_cast<uint8_t>(kKeyFire), 0, 0, 0};
            f.receive(peer, keys, sizeof keys);
            const uint8_t hit[HitReportMsg::kSize] = {kMsgHitReport, static_cast<uint8_t>(target),
                                                      static_cast<uint8_t>(static_cast<uint8_t>(dz) % 6)};
            f.receive(peer, hit, sizeof hit);
            break;
        }
    }
}

void op_grenade(FuzzServer& f, Reader& r) {
    const int peer = peer_of(r);
    const uint8_t fuse = r.u8();
    uint8_t packet[GrenadeThrowMsg::kSize] = {};
    packet[0] = kMsgGrenadeThrow;
    put_f32(packet + GrenadeThrowMsg::kFuse, fuse == 255 ? -1.0f : fuse / 64.0f);
    f.receive(peer, packet, sizeof packet);
}

void op_walk(FuzzServer& f, Reader& r) {
    const int peer = peer_of(r);
    const uint8_t target = r.u8();
    const int8_t dz = r.s8();
    const int slot = f.slot_of_peer(peer);
    if (slot < 0) return;
    const Game& g = f.server().game;
    Vec3 to;
    if (target < kMaxObjectives) {
        // Standing on it: the body is 2.4 above the floor the objective sits on.
        to = g.objectives[target].position;
        to.z -= 2.4f;
    } else {
        to = g.players[target % kMaxPlayers].pos;
    }
    to.z += dz / 32.0f;
    if (!std::isfinite(to.x) || !std::isfinite(to.y) || !std::isfinite(to.z)) return;
    auto toward = [](float from, float goal) {
        const float step = 2.5f;
        return goal > from + step ? from + step : goal < from - step ? from - step : goal;
    };
    for (int n = 0; n < 256; ++n) {
        const Player& p = g.players[slot];
        if (p.in_use == 0 || p.alive == 0) return;
        const Vec3 at{toward(p.pos.x, to.x), toward(p.pos.y, to.y), toward(p.pos.z, to.z)};
        uint8_t packet[PlayerPositionMsg::kSize] = {kMsgPlayerPosition};
        put_f32(packet + PlayerPositionMsg::kPos, at.x);
        put_f32(packet + PlayerPositionMsg::kPos + 4, at.y);
        put_f32(packet + PlayerPositionMsg::kPos + 8, at.z);
        f.receive(peer, packet, sizeof packet);
        if (p.pos.x != at.x || p.pos.y != at.y || p.pos.z != at.z) return;  // refused
        if (at.x == to.x && at.y == to.y && at.z == to.z) return;
    }
}

void op_dig(FuzzServer& f, Reader& r) {
    const int peer = peer_of(r);
    const int count = 1 + r.u8();
    const uint8_t flags = r.u8();
    const int slot = f.slot_of_peer(peer);
    if ((flags & 1) == 0) {
        const uint8_t tool[ToolChangeMsg::kSize] = {kMsgToolChange, 0, 2};
        f.receive(peer, tool, sizeof tool);
    }
    const uint8_t keys[InputStateMsg::kSize] = {kMsgInputState, 0, 0, 0,
                                                static_cast<uint8_t>((flags & 2) != 0 ? kKeyFire : 0), 0, 0, 0};
    f.receive(peer, keys, sizeof keys);
    const Server& s = f.server();
    const Player* p = slot >= 0 ? &s.game.players[slot] : nullptr;
    const bool weapon = p != nullptr && p->tool == 2;
    const int clip = p != nullptr ? p->clip_ammo : 0;
    const int owed = p != nullptr ? p->weapon_digs : 0;
    const uint64_t edits = s.world.watch.edits;
    for (int i = 0; i < count; ++i) {
        const Player& q = s.game.players[slot >= 0 ? slot : 0];
        const int spread = (i & 7) == 0 ? 200 : 40;
        const uint8_t a = r.u8(), b = r.u8(), c = r.u8();
        uint8_t packet[BlockActionMsg::kSize] = {kMsgBlockAction};
        packet[BlockActionMsg::kKind] = static_cast<uint8_t>(1 + (c >> 7));
        put_i32(packet + BlockActionMsg::kX, static_cast<int32_t>(std::floor(q.eye.x)) + a % (2 * spread) - spread);
        put_i32(packet + BlockActionMsg::kY, static_cast<int32_t>(std::floor(q.eye.y)) + b % (2 * spread) - spread);
        put_i32(packet + BlockActionMsg::kZ, c % 64);
        f.receive(peer, packet, sizeof packet);
    }
    // Nothing in between spends or grants rounds: every dig that changed the
    // map was paid for by a dig left over or by a shot counted here.
    if (weapon && s.game.players[slot].in_use != 0 && s.game.players[slot].tool == 2) {
        const Player& q = s.game.players[slot];
        const int pellets = weapon_of(q).pellets;
        const int shots = clip - q.clip_ammo;
        const uint64_t made = s.world.watch.edits - edits;
        if (shots < 0 || made > static_cast<uint64_t>(owed + shots * pellets))
            invariant_failed("%llu weapon digs for %d digs owed and %d shots of %d pellets",
                             static_cast<unsigned long long>(made), owed, shots, pellets);
        if (q.weapon_digs > pellets * kDigShotsKept + 1)
            invariant_failed("%d digs owed, more than %d shots keep", q.weapon_digs, kDigShotsKept);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServer& f = FuzzServer::instance();
    Reader r{data, size};
    const uint8_t setup = r.u8();
    f.begin(setup & 1, kPlayerLimits[(setup >> 1) & 3]);
    f.check();
    while (!r.done()) {
        switch (r.u8() % 13) {
            case 0: op_message(f, r); break;
            case 1: op_raw(f, r); break;
            case 2: op_connect(f, r); break;
            case 3: f.disconnect(peer_of(r)); break;
            case 4: {
                const uint8_t b = r.u8();
                f.run_frames(1 + (b & 7), kSteps[(b >> 3) & 7]);
                break;
            }
            case 5: f.advance_calendar(1 + r.u8() % 64); break;
            case 6: op_join(f, r); break;
            case 7: op_chat(f, r); break;
            case 8: op_near(f, r); break;
            case 9: op_grenade(f, r); break;
            case 10: op_walk(f, r); break;
            case 11: f.map_change(); break;
            default: op_dig(f, r); break;
        }
        f.check();
    }
    f.end();
    return 0;
}
