/*
 * Builds small game messages byte by byte in fixed arrays, and copies an incoming join request
 * into one. A builder writes a message number into byte 0 and its fields at fixed offsets, then
 * returns the number of bytes the message takes. Bytes it does not set keep the zero from the
 * record's initialiser, so it expects a fresh record.
 */
#pragma once
// Stand-in message builders until the message records land.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/types.h"

namespace wire_tmp {
// Low byte first whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
inline void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The bit pattern goes through an integer by memcpy, as reading the float through a cast pointer
// would break the aliasing rules.
inline void put_f32(uint8_t* p, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(p, v);
}
inline void put_vec(uint8_t* p, const Vec3& v) {
    put_f32(p, v.x);
    put_f32(p + 4, v.y);
    put_f32(p + 8, v.z);
}
// Copies at most 15 characters and adds a zero, so p needs room for 16 bytes. The count returned
// includes that zero: "Bob" gives 4, an empty name 1.
inline size_t put_name(uint8_t* p, const char* name) {
    size_t n = 0;
    while (n < 15 && name[n] != '\0') {
        p[n] = static_cast<uint8_t>(name[n]);
        ++n;
    }
    p[n] = 0;
    return n + 1;
}
}  // namespace wire_tmp

struct ObjectiveUpdateMsg { uint8_t bytes[16] = {}; };
// Byte 3 stays zero, and the position fills bytes 4 to 15.
inline size_t build_objective_update(ObjectiveUpdateMsg& m, uint8_t index, uint8_t owner, const Vec3& at) {
    m.bytes[0] = 9; m.bytes[1] = index; m.bytes[2] = owner; wire_tmp::put_vec(m.bytes + 4, at); return 16;
}
struct IntelCaptureMsg { uint8_t bytes[3] = {}; };
inline size_t build_intel_capture(IntelCaptureMsg& m, uint8_t player, uint8_t win) {
    m.bytes[0] = 20; m.bytes[1] = player; m.bytes[2] = win; return 3;
}
struct IntelPickupMsg { uint8_t bytes[2] = {}; };
inline size_t build_intel_pickup(IntelPickupMsg& m, uint8_t player) { m.bytes[0] = 21; m.bytes[1] = player; return 2; }
struct IntelDropMsg { uint8_t bytes[16] = {}; };
inline size_t build_intel_drop(IntelDropMsg& m, uint8_t player, const Vec3& at) {
    m.bytes[0] = 22; m.bytes[1] = player; wire_tmp::put_vec(m.bytes + 4, at); return 16;
}
struct RestockMsg { uint8_t bytes[2] = {}; };
inline size_t build_restock(RestockMsg& m, uint8_t player) { m.bytes[0] = 23; m.bytes[1] = player; return 2; }
struct PlayerLeftMsg { uint8_t bytes[2] = {}; };
inline size_t build_player_left(PlayerLeftMsg& m, uint8_t player) { m.bytes[0] = 17; m.bytes[1] = player; return 2; }
struct PlayerNoticeMsg { uint8_t bytes[3] = {}; };
inline size_t build_player_notice(PlayerNoticeMsg& m, uint8_t player, uint8_t text) {
    m.bytes[0] = 29; m.bytes[1] = player; m.bytes[2] = text; return 3;
}
struct PlayerSpawnMsg { uint8_t bytes[32] = {}; };
// The length varies with the name: "Bob" gives 16 + 4 = 20, and the longest name 16 + 16 = 32,
// which fills the record exactly.
inline size_t build_player_spawn(PlayerSpawnMsg& m, uint8_t player, uint8_t weapon, uint8_t team, const Vec3& at,
                                 const char* name) {
    m.bytes[0] = 10; m.bytes[1] = player; m.bytes[2] = weapon; m.bytes[3] = team;
    wire_tmp::put_vec(m.bytes + 4, at);
    return 16 + wire_tmp::put_name(m.bytes + 16, name);
}
struct ExistingPlayerMsg { uint8_t bytes[28] = {}; };
inline size_t build_existing_player(ExistingPlayerMsg& m, uint8_t player, uint8_t weapon, uint8_t tool, uint32_t score,
                                    uint32_t colour, uint8_t team, const char* name) {
    m.bytes[0] = 8; m.bytes[1] = player; m.bytes[2] = weapon; m.bytes[3] = tool;
    wire_tmp::put_u32(m.bytes + 4, score);
    // Three bytes of colour, lowest first; its top 8 bits are dropped, as byte 11 holds the team.
    m.bytes[8] = static_cast<uint8_t>(colour); m.bytes[9] = static_cast<uint8_t>(colour >> 8);
    m.bytes[10] = static_cast<uint8_t>(colour >> 16); m.bytes[11] = team;
    return 12 + wire_tmp::put_name(m.bytes + 12, name);
}
struct MapStartMsg { uint8_t bytes[8] = {}; };
inline size_t build_map_start(MapStartMsg& m, uint32_t length) { m.bytes[0] = 15; wire_tmp::put_u32(m.bytes + 4, length); return 8; }
struct GameStateMsg { uint8_t bytes[292] = {}; };
struct JoinRequestMsg { uint8_t bytes[28] = {}; };
inline bool read_join_request(JoinRequestMsg& m, const uint8_t* data, size_t length) {
    // A longer message is refused before the copy; a shorter one is accepted, with the rest of the
    // record zero.
    if (length > 28) return false;
    std::memset(m.bytes, 0, 28); std::memcpy(m.bytes, data, length); return true;
}
