/*
 * Turns message structs into wire bytes and back, with a build_message and read_message pair for
 * each type. A builder clears the type's full kSize bytes through begin, stores the fields at the
 * offsets the type names, and returns the length to send; the output buffer needs kSize bytes even
 * when that length is shorter. A reader copies the input into a zeroed kSize buffer through load
 * and decodes from there, so short input needs no checks per field; map chunks alone bypass this.
 * Readers do not look at the id in byte 0, so the caller must pick the matching type first. No
 * state is kept between calls.
 */
#include "protocol/messages.h"

#include <enet/enet.h>

#include <cstring>

// Ties the delivery constants to ENet's flag bits at compile time, so they can serve as packet
// flags without translation; a mismatch stops the build.
static_assert(kDeliveryReliable == ENET_PACKET_FLAG_RELIABLE);
static_assert(kDeliveryUnsequenced == ENET_PACKET_FLAG_UNSEQUENCED);

namespace {

// Byte-by-byte little-endian stores and loads: independent of the host.
void put_u8(uint8_t* p, size_t off, uint8_t v) { p[off] = v; }

// Lowest byte first: 0x11223344 is stored as 44 33 22 11. Each cast keeps the low eight bits of
// the shifted value.
void put_u32(uint8_t* p, size_t off, uint32_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
    p[off + 2] = static_cast<uint8_t>(v >> 16);
    p[off + 3] = static_cast<uint8_t>(v >> 24);
}

// The cast to unsigned wraps modulo 2^32, so -1 goes out as FF FF FF FF and get_s32 turns it back
// into -1.
void put_s32(uint8_t* p, size_t off, int32_t v) { put_u32(p, off, static_cast<uint32_t>(v)); }

// Sends the bit pattern, not a converted number: 1.0f has the bits 0x3F800000 and goes out as 00
// 00 80 3F. Copying with memcpy avoids the undefined behaviour of reading a float through an
// integer pointer.
void put_f32(uint8_t* p, size_t off, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_u32(p, off, bits);
}

// Writes 12 bytes without gaps, member by member, so the wire form does not depend on how Vec3 is
// laid out in memory.
void put_vec3(uint8_t* p, size_t off, const Vec3& v) {
    put_f32(p, off, v.x);
    put_f32(p, off + 4, v.y);
    put_f32(p, off + 8, v.z);
}

// Colour held as 0x00RRGGBB, sent blue, green, red.
void put_colour(uint8_t* p, size_t off, uint32_t c) {
    // 0x00112233 goes out as 33 22 11. The top byte is dropped and exactly three bytes are
    // written, so a field that starts at off + 3 is left alone.
    p[off] = static_cast<uint8_t>(c);
    p[off + 1] = static_cast<uint8_t>(c >> 8);
    p[off + 2] = static_cast<uint8_t>(c >> 16);
}

// Copies at most max_chars characters of s (stopping at its zero byte or at
// the end of its array) and returns how many were copied. The caller's buffer
// was zeroed, so the string's zero byte is already in place.
template <size_t N>
size_t put_string(uint8_t* p, size_t off, const char (&s)[N], size_t max_chars) {
    // Two limits apply: max_chars protects the field on the wire, N the source array. A 16-byte
    // array without a zero byte and a max_chars of 15 gives 15 characters, and strnlen reads no
    // further.
    size_t limit = max_chars < N ? max_chars : N;
    size_t n = strnlen(s, limit);
    std::memcpy(p + off, s, n);
    return n;
}

uint8_t get_u8(const uint8_t* p, size_t off) { return p[off]; }

// Each byte is widened to unsigned before its shift. Without the cast it would be promoted to
// signed int, and a top byte of 0x80 or more shifted by 24 would land in the sign bit.
uint32_t get_u32(const uint8_t* p, size_t off) {
    return static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
           (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}

int32_t get_s32(const uint8_t* p, size_t off) { return static_cast<int32_t>(get_u32(p, off)); }

// Reverse of put_f32. Any bit pattern is accepted, NaN and infinity included; range checks are
// left to whoever uses the value.
float get_f32(const uint8_t* p, size_t off) {
    uint32_t bits = get_u32(p, off);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

Vec3 get_vec3(const uint8_t* p, size_t off) {
    Vec3 v;
    v.x = get_f32(p, off);
    v.y = get_f32(p, off + 4);
    v.z = get_f32(p, off + 8);
    return v;
}

// The bytes 33 22 11 become 0x00112233; the top byte of the result is zero whatever was received.
uint32_t get_colour(const uint8_t* p, size_t off) {
    return static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
           (static_cast<uint32_t>(p[off + 2]) << 16);
}

// Reads a string field of N bytes; the last byte is always made zero.
template <size_t N>
void get_string(const uint8_t* p, size_t off, char (&s)[N]) {
    // N comes from the destination array, so that array must be as long as the field on the wire,
    // and off + N must lie inside the buffer. A field filled to its last byte loses that last
    // character; bytes after an earlier zero byte are kept as they came.
    std::memcpy(s, p + off, N);
    s[N - 1] = '\0';
}

// The receiving rules: longer than the message is refused, shorter reads as if
// the missing bytes were zero.
template <size_t N>
bool load(const uint8_t* data, size_t length, uint8_t (&buf)[N]) {
    // This test must come before the copy, as it is what keeps memcpy inside buf. A length equal
    // to N passes. With N = 3 and two bytes received, the third reads as zero; with length 0 the
    // whole message reads as zeros and is still accepted.
    if (length > N) return false;
    std::memset(buf, 0, N);
    if (length > 0 && data != nullptr) std::memcpy(buf, data, length);
    return true;
}

// The message argument serves only to select M. Clearing all kSize bytes matters beyond tidiness:
// put_string relies on it for the closing zero byte, and builders that skip a field rely on it to
// send zeros there.
template <class M>
uint8_t* begin(const M&, uint8_t* out) {
    std::memset(out, 0, M::kSize);
    out[0] = M::kId;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- movement

size_t build_message(const PlayerPositionMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    // The pad bytes are carried along instead of being cleared, so a message that is read and
    // built again keeps them.
    std::memcpy(p + PlayerPositionMsg::kPad, m.pad, sizeof m.pad);
    put_vec3(p, PlayerPositionMsg::kPos, m.pos);
    return PlayerPositionMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, PlayerPositionMsg& out) {
    uint8_t b[PlayerPositionMsg::kSize];
    if (!load(data, length, b)) return false;
    // The struct is reset only once load has accepted the input, so a refused message leaves the
    // caller's struct as it was. The other readers that go through load keep the same order.
    out = PlayerPositionMsg{};
    std::memcpy(out.pad, b + PlayerPositionMsg::kPad, sizeof out.pad);
    out.pos = get_vec3(b, PlayerPositionMsg::kPos);
    return true;
}

size_t build_message(const PlayerOrientationMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    // The vector is sent as given; nothing here scales it to unit length.
    put_vec3(p, PlayerOrientationMsg::kForward, m.forward);
    return PlayerOrientationMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, PlayerOrientationMsg& out) {
    uint8_t b[PlayerOrientationMsg::kSize];
    if (!load(data, length, b)) return false;
    out = PlayerOrientationMsg{};
    out.forward = get_vec3(b, PlayerOrientationMsg::kForward);
    return true;
}

size_t build_message(const WorldUpdateMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    // Every slot is sent, in use or not, so the message has a fixed length. A slot holds no index
    // of its own: its place in the message is what tells the receiver which entry it belongs to.
    for (size_t i = 0; i < kMaxPlayers; ++i) {
        size_t off = WorldUpdateMsg::kFirstSlot + WorldUpdateMsg::kSlotStride * i;
        put_vec3(p, off, m.pos[i]);
        put_vec3(p, off + WorldUpdateMsg::kLookInSlot, m.look[i]);
    }
    return WorldUpdateMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, WorldUpdateMsg& out) {
    uint8_t b[WorldUpdateMsg::kSize];
    if (!load(data, length, b)) return false;
    // Each slot's position and look are overwritten, so no entry from an earlier message survives.
    // When the message was short, the slots beyond its end read as zero vectors, which cannot be
    // told apart from zeros that were really sent.
    for (size_t i = 0; i < kMaxPlayers; ++i) {
        size_t off = WorldUpdateMsg::kFirstSlot + WorldUpdateMsg::kSlotStride * i;
        out.pos[i] = get_vec3(b, off);
        out.look[i] = get_vec3(b, off + WorldUpdateMsg::kLookInSlot);
    }
    return true;
}

size_t build_message(const InputStateMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, InputStateMsg::kPlayerId, m.player_id);
    std::memcpy(p + InputStateMsg::kPad, m.pad, sizeof m.pad);
    // The key bits travel as one 32-bit value; no bit is masked here or in the reader.
    put_u32(p, InputStateMsg::kKeys, m.keys);
    return InputStateMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, InputStateMsg& out) {
    uint8_t b[InputStateMsg::kSize];
    if (!load(data, length, b)) return false;
    out = InputStateMsg{};
    out.player_id = get_u8(b, InputStateMsg::kPlayerId);
    std::memcpy(out.pad, b + InputStateMsg::kPad, sizeof out.pad);
    // If the message ended before this field, the value is 0, which means no key bit is set.
    out.keys = get_u32(b, InputStateMsg::kKeys);
    return true;
}

// ------------------------------------------------------------------ combat

size_t build_message(const HitReportMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, HitReportMsg::kTarget, m.target);
    put_u8(p, HitReportMsg::kKind, m.kind);
    return HitReportMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, HitReportMsg& out) {
    uint8_t b[HitReportMsg::kSize];
    if (!load(data, length, b)) return false;
    out = HitReportMsg{};
    // Both bytes arrive unchecked and may be anything from 0 to 255, so a caller that uses target
    // as an index has to test its range first.
    out.target = get_u8(b, HitReportMsg::kTarget);
    out.kind = get_u8(b, HitReportMsg::kKind);
    return true;
}

size_t build_message(const HealthUpdateMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, HealthUpdateMsg::kHealth, m.health);
    put_u8(p, HealthUpdateMsg::kHasSource, m.has_source);
    if (m.has_source != 0) {  // a fall has no source: both stay zero
        put_f32(p, HealthUpdateMsg::kSourceX, m.source_x);
        put_f32(p, HealthUpdateMsg::kSourceY, m.source_y);
    }
    return HealthUpdateMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, HealthUpdateMsg& out) {
    uint8_t b[HealthUpdateMsg::kSize];
    if (!load(data, length, b)) return false;
    out = HealthUpdateMsg{};
    out.health = get_u8(b, HealthUpdateMsg::kHealth);
    out.has_source = get_u8(b, HealthUpdateMsg::kHasSource);
    // The coordinates are read whatever has_source says. The builder sends zeros when there is no
    // source, and 0 is also a valid coordinate, so callers should test has_source before using
    // them.
    out.source_x = get_f32(b, HealthUpdateMsg::kSourceX);
    out.source_y = get_f32(b, HealthUpdateMsg::kSourceY);
    return true;
}

size_t build_message(const GrenadeThrowMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, GrenadeThrowMsg::kPlayerId, m.player_id);
    std::memcpy(p + GrenadeThrowMsg::kPad, m.pad, sizeof m.pad);
    put_f32(p, GrenadeThrowMsg::kFuse, m.fuse);
    put_vec3(p, GrenadeThrowMsg::kPos, m.pos);
    put_vec3(p, GrenadeThrowMsg::kVel, m.vel);
    return GrenadeThrowMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, GrenadeThrowMsg& out) {
    uint8_t b[GrenadeThrowMsg::kSize];
    if (!load(data, length, b)) return false;
    out = GrenadeThrowMsg{};
    out.player_id = get_u8(b, GrenadeThrowMsg::kPlayerId);
    std::memcpy(out.pad, b + GrenadeThrowMsg::kPad, sizeof out.pad);
    // The fuse, position and velocity are taken bit for bit; none of them is limited to a range
    // here.
    out.fuse = get_f32(b, GrenadeThrowMsg::kFuse);
    out.pos = get_vec3(b, GrenadeThrowMsg::kPos);
    out.vel = get_vec3(b, GrenadeThrowMsg::kVel);
    return true;
}

size_t build_message(const ToolChangeMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, ToolChangeMsg::kPlayerId, m.player_id);
    // The tool number is passed on as a plain byte, without a test against the known tools.
    put_u8(p, ToolChangeMsg::kTool, m.tool);
    return ToolChangeMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, ToolChangeMsg& out) {
    uint8_t b[ToolChangeMsg::kSize];
    if (!load(data, length, b)) return false;
    out = ToolChangeMsg{};
    out.player_id = get_u8(b, ToolChangeMsg::kPlayerId);
    out.tool = get_u8(b, ToolChangeMsg::kTool);
    return true;
}

size_t build_message(const KillNoticeMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, KillNoticeMsg::kVictim, m.victim);
    // Falls, team and weapon changes (kinds 4..6) have no killer.
    put_u8(p, KillNoticeMsg::kKiller, m.kind >= 4 && m.kind <= 6 ? 0 : m.killer);
    put_u8(p, KillNoticeMsg::kKind, m.kind);
    put_u8(p, KillNoticeMsg::kRespawnDelay, m.respawn_delay);
    return KillNoticeMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, KillNoticeMsg& out) {
    uint8_t b[KillNoticeMsg::kSize];
    if (!load(data, length, b)) return false;
    out = KillNoticeMsg{};
    out.victim = get_u8(b, KillNoticeMsg::kVictim);
    // The builder's rule for kinds 4 to 6 is not repeated here: the killer is handed over as
    // received, so a caller should look at kind before crediting anyone.
    out.killer = get_u8(b, KillNoticeMsg::kKiller);
    out.kind = get_u8(b, KillNoticeMsg::kKind);
    out.respawn_delay = get_u8(b, KillNoticeMsg::kRespawnDelay);
    return true;
}

size_t build_message(const ReloadMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, ReloadMsg::kPlayerId, m.player_id);
    // Both ammunition counts are single bytes, so 255 is the largest that can be sent.
    put_u8(p, ReloadMsg::kClip, m.clip_ammo);
    put_u8(p, ReloadMsg::kReserve, m.reserve_ammo);
    return ReloadMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, ReloadMsg& out) {
    uint8_t b[ReloadMsg::kSize];
    if (!load(data, length, b)) return false;
    out = ReloadMsg{};
    out.player_id = get_u8(b, ReloadMsg::kPlayerId);
    out.clip_ammo = get_u8(b, ReloadMsg::kClip);
    out.reserve_ammo = get_u8(b, ReloadMsg::kReserve);
    return true;
}

// ---------------------------------------------------------------- building

size_t build_message(const BlockColourMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, BlockColourMsg::kPlayerId, m.player_id);
    // The colour takes three bytes, so anything held in the top byte of m.colour does not reach
    // the receiver.
    put_colour(p, BlockColourMsg::kColour, m.colour);
    return BlockColourMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, BlockColourMsg& out) {
    uint8_t b[BlockColourMsg::kSize];
    if (!load(data, length, b)) return false;
    out = BlockColourMsg{};
    out.player_id = get_u8(b, BlockColourMsg::kPlayerId);
    out.colour = get_colour(b, BlockColourMsg::kColour);
    return true;
}

size_t build_message(const BlockActionMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, BlockActionMsg::kPlayerId, m.player_id);
    put_u8(p, BlockActionMsg::kKind, m.kind);
    put_u8(p, BlockActionMsg::kPad, m.pad);
    // Coordinates keep their sign on the wire: x = -1 is stored as FF FF FF FF and read back as
    // -1.
    put_s32(p, BlockActionMsg::kX, m.x);
    put_s32(p, BlockActionMsg::kY, m.y);
    put_s32(p, BlockActionMsg::kZ, m.z);
    return BlockActionMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, BlockActionMsg& out) {
    uint8_t b[BlockActionMsg::kSize];
    if (!load(data, length, b)) return false;
    out = BlockActionMsg{};
    out.player_id = get_u8(b, BlockActionMsg::kPlayerId);
    out.kind = get_u8(b, BlockActionMsg::kKind);
    out.pad = get_u8(b, BlockActionMsg::kPad);
    // The position is not compared with the size of the map here; negative and very large values
    // come through, so the caller has to test them before touching a block.
    out.x = get_s32(b, BlockActionMsg::kX);
    out.y = get_s32(b, BlockActionMsg::kY);
    out.z = get_s32(b, BlockActionMsg::kZ);
    return true;
}

size_t build_message(const FogColourMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, FogColourMsg::kPlayerId, m.player_id);
    put_colour(p, FogColourMsg::kColour, m.colour);
    return FogColourMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, FogColourMsg& out) {
    uint8_t b[FogColourMsg::kSize];
    if (!load(data, length, b)) return false;
    out = FogColourMsg{};
    out.player_id = get_u8(b, FogColourMsg::kPlayerId);
    // The result has a zero top byte, so it can be compared directly with other 0x00RRGGBB
    // colours.
    out.colour = get_colour(b, FogColourMsg::kColour);
    return true;
}

// ------------------------------------------------------------------ players

size_t build_message(const JoinRequestMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, JoinRequestMsg::kPlayerId, m.player_id);
    put_u8(p, JoinRequestMsg::kWeapon, m.weapon);
    put_u8(p, JoinRequestMsg::kTool, m.tool);
    put_u32(p, JoinRequestMsg::kScore, m.score);
    put_colour(p, JoinRequestMsg::kColour, m.colour);
    // The team is signed in this message: -1 is sent as 255, and the reader's cast to int8_t makes
    // it -1 again.
    put_u8(p, JoinRequestMsg::kTeam, static_cast<uint8_t>(m.team));
    // The name field is sent at full size with zeros after the text, so this message has a fixed
    // length, unlike ExistingPlayerMsg, which stops after the name.
    put_string(p, JoinRequestMsg::kName, m.name, kNameChars);
    return JoinRequestMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, JoinRequestMsg& out) {
    uint8_t b[JoinRequestMsg::kSize];
    if (!load(data, length, b)) return false;
    out = JoinRequestMsg{};
    out.player_id = get_u8(b, JoinRequestMsg::kPlayerId);
    out.weapon = get_u8(b, JoinRequestMsg::kWeapon);
    out.tool = get_u8(b, JoinRequestMsg::kTool);
    out.score = get_u32(b, JoinRequestMsg::kScore);
    out.colour = get_colour(b, JoinRequestMsg::kColour);
    // Going through int8_t is what brings negative teams back; without it a byte of 255 would be
    // taken as team 255 instead of -1.
    out.team = static_cast<int8_t>(get_u8(b, JoinRequestMsg::kTeam));
    get_string(b, JoinRequestMsg::kName, out.name);  // the 16th byte is cut
    return true;
}

size_t build_message(const ExistingPlayerMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, ExistingPlayerMsg::kPlayerId, m.player_id);
    put_u8(p, ExistingPlayerMsg::kWeapon, m.weapon);
    put_u8(p, ExistingPlayerMsg::kTool, m.tool);
    put_u32(p, ExistingPlayerMsg::kScore, m.score);
    put_colour(p, ExistingPlayerMsg::kColour, m.colour);
    put_u8(p, ExistingPlayerMsg::kTeam, m.team);
    size_t n = put_string(p, ExistingPlayerMsg::kName, m.name, kNameChars);
    // The message ends just after the name's zero byte, which begin has already put in place. A
    // name of 4 characters gives kName + 5 bytes, an empty one kName + 1. The reader accepts this
    // because load fills the missing tail with zeros.
    return ExistingPlayerMsg::kName + n + 1;
}

bool read_message(const uint8_t* data, size_t length, ExistingPlayerMsg& out) {
    uint8_t b[ExistingPlayerMsg::kSize];
    if (!load(data, length, b)) return false;
    out = ExistingPlayerMsg{};
    out.player_id = get_u8(b, ExistingPlayerMsg::kPlayerId);
    out.weapon = get_u8(b, ExistingPlayerMsg::kWeapon);
    out.tool = get_u8(b, ExistingPlayerMsg::kTool);
    out.score = get_u32(b, ExistingPlayerMsg::kScore);
    out.colour = get_colour(b, ExistingPlayerMsg::kColour);
    // The team is unsigned here, so a byte of 255 stays 255, whereas JoinRequestMsg would give -1
    // for the same byte.
    out.team = get_u8(b, ExistingPlayerMsg::kTeam);
    get_string(b, ExistingPlayerMsg::kName, out.name);
    return true;
}

size_t build_message(const PlayerSpawnMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, PlayerSpawnMsg::kPlayerId, m.player_id);
    put_u8(p, PlayerSpawnMsg::kWeapon, m.weapon);
    // Any team other than 0 is sent as 1: team 2 and team 255 both go out as 1. A value outside
    // the two teams therefore does not survive being built and read.
    put_u8(p, PlayerSpawnMsg::kTeam, m.team == 0 ? 0 : 1);
    put_vec3(p, PlayerSpawnMsg::kPos, m.pos);
    size_t n = put_string(p, PlayerSpawnMsg::kName, m.name, kNameChars);
    // Cut after the name's zero byte, as for ExistingPlayerMsg, so the length varies with the
    // name.
    return PlayerSpawnMsg::kName + n + 1;
}

bool read_message(const uint8_t* data, size_t length, PlayerSpawnMsg& out) {
    uint8_t b[PlayerSpawnMsg::kSize];
    if (!load(data, length, b)) return false;
    out = PlayerSpawnMsg{};
    out.player_id = get_u8(b, PlayerSpawnMsg::kPlayerId);
    out.weapon = get_u8(b, PlayerSpawnMsg::kWeapon);
    // The reader does not fold the team to 0 or 1 as the builder does; it reports the byte
    // received.
    out.team = get_u8(b, PlayerSpawnMsg::kTeam);
    out.pos = get_vec3(b, PlayerSpawnMsg::kPos);
    get_string(b, PlayerSpawnMsg::kName, out.name);
    return true;
}

size_t build_message(const PlayerLeftMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, PlayerLeftMsg::kPlayerId, m.player_id);
    return PlayerLeftMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, PlayerLeftMsg& out) {
    uint8_t b[PlayerLeftMsg::kSize];
    if (!load(data, length, b)) return false;
    out = PlayerLeftMsg{};
    out.player_id = get_u8(b, PlayerLeftMsg::kPlayerId);
    return true;
}

size_t build_message(const TeamChangeMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    // Despite its name this byte is carried in both directions, so building a message from one
    // that was read gives the same bytes.
    put_u8(p, TeamChangeMsg::kIgnored, m.ignored);
    put_u8(p, TeamChangeMsg::kTeam, static_cast<uint8_t>(m.team));
    return TeamChangeMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, TeamChangeMsg& out) {
    uint8_t b[TeamChangeMsg::kSize];
    if (!load(data, length, b)) return false;
    out = TeamChangeMsg{};
    out.ignored = get_u8(b, TeamChangeMsg::kIgnored);
    // Signed as in JoinRequestMsg: a byte of 255 becomes team -1.
    out.team = static_cast<int8_t>(get_u8(b, TeamChangeMsg::kTeam));
    return true;
}

size_t build_message(const WeaponChangeMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, WeaponChangeMsg::kIgnored, m.ignored);
    put_u8(p, WeaponChangeMsg::kWeapon, m.weapon);
    return WeaponChangeMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, WeaponChangeMsg& out) {
    uint8_t b[WeaponChangeMsg::kSize];
    if (!load(data, length, b)) return false;
    out = WeaponChangeMsg{};
    out.ignored = get_u8(b, WeaponChangeMsg::kIgnored);
    // The weapon number is not tested here; values up to 255 reach the caller.
    out.weapon = get_u8(b, WeaponChangeMsg::kWeapon);
    return true;
}

// ------------------------------------------------------------ join and map

size_t build_message(const GameStateMsg& m, uint8_t* out) {
    using G = GameStateMsg;
    uint8_t* p = begin(m, out);
    put_u8(p, G::kPlayerId, m.player_id);
    put_colour(p, G::kFog, m.fog_colour);
    put_colour(p, G::kTeamColour0, m.team_colour[0]);
    put_colour(p, G::kTeamColour1, m.team_colour[1]);
    put_u8(p, G::kGameMode, m.game_mode);
    // The mode decides which part of the state is written. For a mode other than 0 or 1 neither
    // part is, and that area stays zero from begin. The offsets and the total length are the same
    // in all cases, so the reader needs only the mode byte to know what to decode.
    if (m.game_mode == 0) {
        const CtfStatePart& c = m.ctf;
        // Bits other than the two carried flags are dropped before sending. The same masked value
        // steers the branches below, so the flags the receiver sees agree with the form each intel
        // field was written in.
        uint32_t carried = c.carried & (kCarriedTeam0Intel | kCarriedTeam1Intel);
        put_s32(p, G::kCtfScore0, c.score[0]);
        put_s32(p, G::kCtfScore1, c.score[1]);
        put_s32(p, G::kCtfCapLimit, c.cap_limit);
        put_u32(p, G::kCtfCarried, carried);
        // One field has two forms: a single byte with the carrier's id while the intel is carried,
        // otherwise a 12-byte position. Both start at the same offset, so writing both would make
        // one overwrite the other. After a carrier id the other 11 bytes stay zero.
        if (carried & kCarriedTeam0Intel)
            put_u8(p, G::kCtfIntel0, c.carrier[0]);
        else
            put_vec3(p, G::kCtfIntel0, c.intel[0]);
        if (carried & kCarriedTeam1Intel)
            put_u8(p, G::kCtfIntel1, c.carrier[1]);
        else
            put_vec3(p, G::kCtfIntel1, c.intel[1]);
        put_vec3(p, G::kCtfBase0, c.base[0]);
        put_vec3(p, G::kCtfBase1, c.base[1]);
    } else if (m.game_mode == 1) {
        // Limits the count to the entries the message has room for; further territories are left
        // out without an error. The cast gives both arms of the choice the same type.
        uint32_t n = m.tc.count < kStateTerritories ? m.tc.count : static_cast<uint32_t>(kStateTerritories);
        for (uint32_t i = 0; i < n; ++i) {
            // Entries are kTcStride bytes apart, so entry 2 starts 2 * kTcStride bytes after entry
            // 0; the owner byte sits at a fixed place inside each entry.
            size_t off = G::kTcEntry + G::kTcStride * i;
            put_vec3(p, off, m.tc.territory[i].pos);
            put_u8(p, off + G::kTcOwnerInEntry, m.tc.territory[i].owner);
        }
        // The limited n is sent instead of m.tc.count, so the receiver is not told of entries that
        // were left out.
        put_u32(p, G::kTcCount, n);
    }
    // The team names are written outside the mode branches because they are sent whatever the mode
    // is.
    put_string(p, G::kTeamName0, m.team_name[0], G::kTeamNameChars);
    put_string(p, G::kTeamName1, m.team_name[1], G::kTeamNameChars);
    return G::kSize;
}

bool read_message(const uint8_t* data, size_t length, GameStateMsg& out) {
    using G = GameStateMsg;
    uint8_t b[G::kSize];
    if (!load(data, length, b)) return false;
    // The reset matters here because just one mode's part is filled in below; the other keeps its
    // default values instead of data from an earlier message.
    out = GameStateMsg{};
    out.player_id = get_u8(b, G::kPlayerId);
    out.fog_colour = get_colour(b, G::kFog);
    out.team_colour[0] = get_colour(b, G::kTeamColour0);
    out.team_colour[1] = get_colour(b, G::kTeamColour1);
    out.game_mode = get_u8(b, G::kGameMode);
    if (out.game_mode == 0) {
        CtfStatePart& c = out.ctf;
        c.score[0] = get_s32(b, G::kCtfScore0);
        c.score[1] = get_s32(b, G::kCtfScore1);
        c.cap_limit = get_s32(b, G::kCtfCapLimit);
        // Unlike the builder, the reader keeps all 32 bits as received, so callers should test the
        // individual flags rather than compare the whole value.
        c.carried = get_u32(b, G::kCtfCarried);
        // Must test the same bit as the builder, or a carrier id would be decoded as part of a
        // coordinate. The member that is not chosen keeps its default, so callers need the flag to
        // know which of carrier and intel to use.
        if (c.carried & kCarriedTeam0Intel)
            c.carrier[0] = get_u8(b, G::kCtfIntel0);
        else
            c.intel[0] = get_vec3(b, G::kCtfIntel0);
        if (c.carried & kCarriedTeam1Intel)
            c.carrier[1] = get_u8(b, G::kCtfIntel1);
        else
            c.intel[1] = get_vec3(b, G::kCtfIntel1);
        c.base[0] = get_vec3(b, G::kCtfBase0);
        c.base[1] = get_vec3(b, G::kCtfBase1);
    } else if (out.game_mode == 1) {
        uint32_t n = get_u32(b, G::kTcCount);
        // The count comes from the message and can be as large as 4294967295, so it is limited
        // before it drives the loop; otherwise the loop would run past the territory array and the
        // buffer. If the count's bytes were missing it is 0 and no entry is read.
        out.tc.count = n < kStateTerritories ? n : static_cast<uint32_t>(kStateTerritories);
        for (uint32_t i = 0; i < out.tc.count; ++i) {
            size_t off = G::kTcEntry + G::kTcStride * i;
            out.tc.territory[i].pos = get_vec3(b, off);
            out.tc.territory[i].owner = get_u8(b, off + G::kTcOwnerInEntry);
        }
    }
    get_string(b, G::kTeamName0, out.team_name[0]);
    get_string(b, G::kTeamName1, out.team_name[1]);
    return true;
}

size_t build_message(const MapStartMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u32(p, MapStartMsg::kTotal, m.total);
    return MapStartMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, MapStartMsg& out) {
    uint8_t b[MapStartMsg::kSize];
    if (!load(data, length, b)) return false;
    out = MapStartMsg{};
    // The total is passed on as received, up to 4294967295. A caller that reserves memory from it
    // should set its own limit.
    out.total = get_u32(b, MapStartMsg::kTotal);
    return true;
}

size_t build_message(const MapChunkMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    // A length above kMapChunkPayload is cut to that limit without an error. No length field is
    // written: the receiver works out the payload size from the size of the packet.
    size_t n = m.length < kMapChunkPayload ? m.length : kMapChunkPayload;
    std::memcpy(p + MapChunkMsg::kData, m.data, n);
    return MapChunkMsg::kData + n;
}

bool read_message(const uint8_t* data, size_t length, MapChunkMsg& out) {
    // The same upper limit as in load, tested by hand because load is not used here. It bounds the
    // payload to kSize - kData bytes before anything is copied.
    if (length > MapChunkMsg::kSize) return false;
    // Only the payload's own bytes are copied; a record of this size is not
    // worth zero-filling for every chunk.
    out.length = static_cast<uint16_t>(length > MapChunkMsg::kData ? length - MapChunkMsg::kData : 0);
    // A message with no payload skips the copy and is still accepted, with out.length 0. Bytes of
    // out.data beyond out.length keep their earlier contents, so readers of the struct must go by
    // the length.
    if (out.length > 0) std::memcpy(out.data, data + MapChunkMsg::kData, out.length);
    return true;
}

// Builds a chunk straight from the compressed map, saving a copy through MapChunkMsg. The caller
// moves offset on by the result minus kData and stops at 0. If the payload limit were 1000 and
// total 2500, offsets 0, 1000 and 2000 would carry 1000, 1000 and 500 bytes, and offset 2500 would
// return 0.
size_t build_map_chunk(const uint8_t* compressed, size_t total, size_t offset, uint8_t* out) {
    // Besides marking the end, this keeps the unsigned subtraction below from wrapping round to a
    // huge size when offset is past total.
    if (offset >= total) return 0;
    size_t n = total - offset < kMapChunkPayload ? total - offset : kMapChunkPayload;
    // The id is set directly instead of through begin, so out is not cleared and bytes beyond the
    // returned length keep what they held.
    out[0] = MapChunkMsg::kId;
    std::memcpy(out + MapChunkMsg::kData, compressed + offset, n);
    return MapChunkMsg::kData + n;
}

size_t build_message(const MapChangeMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, MapChangeMsg::kSeconds, m.seconds);
    // One byte less than the field is allowed for the path, which leaves room for its closing zero
    // byte.
    size_t n = put_string(p, MapChangeMsg::kPath, m.path, kMapPathBytes - 1);
    return MapChangeMsg::kPath + n + 1;
}

bool read_message(const uint8_t* data, size_t length, MapChangeMsg& out) {
    uint8_t b[MapChangeMsg::kSize];
    if (!load(data, length, b)) return false;
    out = MapChangeMsg{};
    out.seconds = get_u8(b, MapChangeMsg::kSeconds);
    // A path that fills the whole field loses its last character, so out.path is a proper string
    // whatever was received.
    get_string(b, MapChangeMsg::kPath, out.path);
    return true;
}

// --------------------------------------------------------------- objectives

size_t build_message(const ObjectiveUpdateMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, ObjectiveUpdateMsg::kIndex, m.index);
    put_u8(p, ObjectiveUpdateMsg::kOwner, m.owner);
    put_vec3(p, ObjectiveUpdateMsg::kPos, m.pos);
    return ObjectiveUpdateMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, ObjectiveUpdateMsg& out) {
    uint8_t b[ObjectiveUpdateMsg::kSize];
    if (!load(data, length, b)) return false;
    out = ObjectiveUpdateMsg{};
    out.index = get_u8(b, ObjectiveUpdateMsg::kIndex);
    // Index and owner are not tested against the number of objectives or teams; the caller has to
    // do so before indexing with them.
    out.owner = get_u8(b, ObjectiveUpdateMsg::kOwner);
    out.pos = get_vec3(b, ObjectiveUpdateMsg::kPos);
    return true;
}

size_t build_message(const TerritoryCaptureMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, TerritoryCaptureMsg::kIndex, m.index);
    put_u8(p, TerritoryCaptureMsg::kWins, m.wins);
    put_u8(p, TerritoryCaptureMsg::kOwner, m.owner);
    return TerritoryCaptureMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, TerritoryCaptureMsg& out) {
    uint8_t b[TerritoryCaptureMsg::kSize];
    if (!load(data, length, b)) return false;
    out = TerritoryCaptureMsg{};
    out.index = get_u8(b, TerritoryCaptureMsg::kIndex);
    out.wins = get_u8(b, TerritoryCaptureMsg::kWins);
    out.owner = get_u8(b, TerritoryCaptureMsg::kOwner);
    return true;
}

size_t build_message(const CaptureProgressMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, CaptureProgressMsg::kIndex, m.index);
    put_u8(p, CaptureProgressMsg::kTeam, m.team);
    // The rate is signed and sent in two's complement: -2 goes out as 254, and the reader's cast
    // to int8_t makes it -2 again.
    put_u8(p, CaptureProgressMsg::kRate, static_cast<uint8_t>(m.rate));
    put_f32(p, CaptureProgressMsg::kProgress, m.progress);
    return CaptureProgressMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, CaptureProgressMsg& out) {
    uint8_t b[CaptureProgressMsg::kSize];
    if (!load(data, length, b)) return false;
    out = CaptureProgressMsg{};
    out.index = get_u8(b, CaptureProgressMsg::kIndex);
    out.team = get_u8(b, CaptureProgressMsg::kTeam);
    out.rate = static_cast<int8_t>(get_u8(b, CaptureProgressMsg::kRate));
    // The progress is taken as sent and not limited to a range.
    out.progress = get_f32(b, CaptureProgressMsg::kProgress);
    return true;
}

size_t build_message(const IntelCaptureMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, IntelCaptureMsg::kPlayerId, m.player_id);
    put_u8(p, IntelCaptureMsg::kWins, m.wins);
    return IntelCaptureMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, IntelCaptureMsg& out) {
    uint8_t b[IntelCaptureMsg::kSize];
    if (!load(data, length, b)) return false;
    out = IntelCaptureMsg{};
    out.player_id = get_u8(b, IntelCaptureMsg::kPlayerId);
    // This is the raw byte, not reduced to 0 or 1, so test it against zero rather than against 1.
    out.wins = get_u8(b, IntelCaptureMsg::kWins);
    return true;
}

size_t build_message(const IntelPickupMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, IntelPickupMsg::kPlayerId, m.player_id);
    return IntelPickupMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, IntelPickupMsg& out) {
    uint8_t b[IntelPickupMsg::kSize];
    if (!load(data, length, b)) return false;
    out = IntelPickupMsg{};
    out.player_id = get_u8(b, IntelPickupMsg::kPlayerId);
    return true;
}

size_t build_message(const IntelDropMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, IntelDropMsg::kPlayerId, m.player_id);
    put_vec3(p, IntelDropMsg::kPos, m.pos);
    return IntelDropMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, IntelDropMsg& out) {
    uint8_t b[IntelDropMsg::kSize];
    if (!load(data, length, b)) return false;
    out = IntelDropMsg{};
    out.player_id = get_u8(b, IntelDropMsg::kPlayerId);
    // In a message that holds just the id and player, the position reads as 0, 0, 0 and the
    // message is still accepted.
    out.pos = get_vec3(b, IntelDropMsg::kPos);
    return true;
}

size_t build_message(const RestockMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, RestockMsg::kPlayerId, m.player_id);
    return RestockMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, RestockMsg& out) {
    uint8_t b[RestockMsg::kSize];
    if (!load(data, length, b)) return false;
    out = RestockMsg{};
    out.player_id = get_u8(b, RestockMsg::kPlayerId);
    return true;
}

// -------------------------------------------------------------------- text

size_t build_message(const ChatMessageMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, ChatMessageMsg::kPlayerId, m.player_id);
    put_u8(p, ChatMessageMsg::kKind, m.kind);
    size_t n = put_string(p, ChatMessageMsg::kText, m.text, kChatChars);
    // Only the text in use is sent, plus its zero byte: 5 characters give kText + 6 bytes. Text
    // longer than kChatChars is cut without an error.
    return ChatMessageMsg::kText + n + 1;
}

bool read_message(const uint8_t* data, size_t length, ChatMessageMsg& out) {
    uint8_t b[ChatMessageMsg::kSize];
    if (!load(data, length, b)) return false;
    out = ChatMessageMsg{};
    out.player_id = get_u8(b, ChatMessageMsg::kPlayerId);
    out.kind = get_u8(b, ChatMessageMsg::kKind);
    get_string(b, ChatMessageMsg::kText, out.text);  // byte 112 becomes zero
    return true;
}

size_t build_message(const NoticeMsg& m, uint8_t* out) {
    uint8_t* p = begin(m, out);
    put_u8(p, NoticeMsg::kPlayerId, m.player_id);
    put_u8(p, NoticeMsg::kTextId, m.text_id);
    return NoticeMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, NoticeMsg& out) {
    uint8_t b[NoticeMsg::kSize];
    if (!load(data, length, b)) return false;
    out = NoticeMsg{};
    out.player_id = get_u8(b, NoticeMsg::kPlayerId);
    // The text itself is not in the message, only its number, which is not checked here; the
    // caller must handle numbers it does not know.
    out.text_id = get_u8(b, NoticeMsg::kTextId);
    return true;
}

size_t build_message(const PlayerNoticeMsg& m, uint8_t* out) {
    // Carries the same two values as NoticeMsg but has its own id constant and offsets, so a
    // change to one layout does not alter the other.
    uint8_t* p = begin(m, out);
    put_u8(p, PlayerNoticeMsg::kPlayerId, m.player_id);
    put_u8(p, PlayerNoticeMsg::kTextId, m.text_id);
    return PlayerNoticeMsg::kSize;
}

bool read_message(const uint8_t* data, size_t length, PlayerNoticeMsg& out) {
    uint8_t b[PlayerNoticeMsg::kSize];
    if (!load(data, length, b)) return false;
    out = PlayerNoticeMsg{};
    out.player_id = get_u8(b, PlayerNoticeMsg::kPlayerId);
    out.text_id = get_u8(b, PlayerNoticeMsg::kTextId);
    return true;
}
