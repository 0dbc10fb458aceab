#pragma once

// The game protocol's wire records: one record per message layout.
//
// Each record holds the message's fields as plain values (byte 0, the id, is
// implied by the record). `build_message` turns a record into the bytes to
// send and returns their number: the whole buffer is zeroed first, so every
// byte the layout leaves without a meaning goes out as zero; strings are cut to
// their longest allowed length and the message ends after their zero byte.
// `read_message` applies the receiving rules: a packet longer than the
// record's size is refused (false), a shorter one reads as if the missing
// bytes were zero. Both directions exist for every record, so the server and
// the project's own client share one definition of each layout.
//
// All multi-byte fields are little-endian on the wire; the conversion is done
// byte by byte and never depends on the host's byte order.

#include <cstddef>
#include <cstdint>

#include "core/types.h"

// Delivery kinds: the values of ENet's reliable and unsequenced packet flags.
constexpr uint32_t kDeliveryReliable = 1;
constexpr uint32_t kDeliveryUnsequenced = 2;

enum MessageId : uint8_t {
    kMsgPlayerPosition = 0,
    kMsgPlayerOrientation = 1,
    kMsgWorldUpdate = 2,
    kMsgInputState = 3,
    kMsgHitReport = 4,       // client to server
    kMsgHealthUpdate = 4,    // server to client
    kMsgGrenadeThrow = 5,
    kMsgToolChange = 6,
    kMsgBlockColour = 7,
    kMsgJoinRequest = 8,     // client to server
    kMsgExistingPlayer = 8,  // server to client
    kMsgObjectiveUpdate = 9,
    kMsgPlayerSpawn = 10,
    kMsgBlockAction = 11,
    kMsgGameState = 12,
    kMsgKillNotice = 13,
    kMsgChatMessage = 14,
    kMsgMapStart = 15,
    kMsgMapChunk = 16,
    kMsgPlayerLeft = 17,
    kMsgTerritoryCapture = 18,
    kMsgCaptureProgress = 19,
    kMsgIntelCapture = 20,
    kMsgIntelPickup = 21,
    kMsgIntelDrop = 22,
    kMsgRestock = 23,
    kMsgFogColour = 24,
    kMsgReload = 25,
    kMsgTeamChange = 26,
    kMsgWeaponChange = 27,
    kMsgNotice = 28,
    kMsgPlayerNotice = 29,
    kMsgMapChange = 30,
};
constexpr int kMessageIdCount = 31;

// Compile-time layout checks: every field starts after the id byte, lies
// inside the message, sits on its natural alignment, and fields do not overlap.
struct WireField {
    size_t offset;
    size_t width;
    size_t align;
};

template <size_t N>
constexpr bool wire_layout_ok(const WireField (&fields)[N], size_t size) {
    size_t end = 1;  // byte 0 is the id
    for (size_t i = 0; i < N; ++i) {
        const WireField& f = fields[i];
        if (f.offset < end || f.width == 0 || f.offset + f.width > size) return false;
        if (f.offset % f.align != 0) return false;
        end = f.offset + f.width;
    }
    return true;
}

// ---------------------------------------------------------------- movement

struct PlayerPositionMsg {
    static constexpr uint8_t kId = kMsgPlayerPosition;
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kDelivery = kDeliveryUnsequenced;  // the correction
    static constexpr size_t kPad = 1, kPos = 4;
    uint8_t pad[3] = {};  // the correction repeats what the client sent here
    Vec3 pos;
};
static_assert(wire_layout_ok({WireField{PlayerPositionMsg::kPad, 3, 1},
                              WireField{PlayerPositionMsg::kPos, 12, 4}},
                             PlayerPositionMsg::kSize));

struct PlayerOrientationMsg {
    static constexpr uint8_t kId = kMsgPlayerOrientation;
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kDelivery = kDeliveryUnsequenced;
    static constexpr size_t kForward = 4;
    Vec3 forward;
};
static_assert(wire_layout_ok({WireField{PlayerOrientationMsg::kForward, 12, 4}},
                             PlayerOrientationMsg::kSize));

struct WorldUpdateMsg {
    static constexpr uint8_t kId = kMsgWorldUpdate;
    static constexpr size_t kSize = 772;
    static constexpr uint32_t kDelivery = kDeliveryUnsequenced;
    static constexpr size_t kFirstSlot = 4, kSlotStride = 24, kLookInSlot = 12;
    Vec3 pos[kMaxPlayers];
    Vec3 look[kMaxPlayers];
};
static_assert(wire_layout_ok({WireField{WorldUpdateMsg::kFirstSlot, 12, 4},
                              WireField{WorldUpdateMsg::kFirstSlot + WorldUpdateMsg::kLookInSlot, 12, 4},
                              WireField{WorldUpdateMsg::kFirstSlot + 31 * WorldUpdateMsg::kSlotStride, 12, 4},
                              WireField{WorldUpdateMsg::kFirstSlot + 31 * WorldUpdateMsg::kSlotStride +
                                            WorldUpdateMsg::kLookInSlot,
                                        12, 4}},
                             WorldUpdateMsg::kSize));
static_assert(WorldUpdateMsg::kFirstSlot + kMaxPlayers * WorldUpdateMsg::kSlotStride == WorldUpdateMsg::kSize);

// Key bits of InputState.
constexpr uint32_t kKeyForward = 1u << 0;
constexpr uint32_t kKeyBackward = 1u << 1;
constexpr uint32_t kKeyLeft = 1u << 2;
constexpr uint32_t kKeyRight = 1u << 3;
constexpr uint32_t kKeyFire = 1u << 4;
constexpr uint32_t kKeyJump = 1u << 5;
constexpr uint32_t kKeyCrouch = 1u << 6;
constexpr uint32_t kKeySneak = 1u << 7;

struct InputStateMsg {
    static constexpr uint8_t kId = kMsgInputState;
    static constexpr size_t kSize = 8;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kPad = 2, kKeys = 4;
    uint8_t player_id = 0;
    uint8_t pad[2] = {};  // relayed as received
    uint32_t keys = 0;    // relayed as received, all 32 bits
};
static_assert(wire_layout_ok({WireField{InputStateMsg::kPlayerId, 1, 1}, WireField{InputStateMsg::kPad, 2, 1},
                              WireField{InputStateMsg::kKeys, 4, 4}},
                             InputStateMsg::kSize));

// ------------------------------------------------------------------ combat

struct HitReportMsg {  // client to server
    static constexpr uint8_t kId = kMsgHitReport;
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kTarget = 1, kKind = 2;
    uint8_t target = 0;
    uint8_t kind = 0;  // 0 torso, 1 head, 2 arms, 3 legs, 4 melee
};
static_assert(wire_layout_ok({WireField{HitReportMsg::kTarget, 1, 1}, WireField{HitReportMsg::kKind, 1, 1}},
                             HitReportMsg::kSize));

struct HealthUpdateMsg {  // server to client
    static constexpr uint8_t kId = kMsgHealthUpdate;
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kHealth = 1, kHasSource = 2, kSourceX = 4, kSourceY = 8, kReserved = 12;
    uint8_t health = 0;
    uint8_t has_source = 0;  // 1: weapon, melee or grenade; 0: falling
    float source_x = 0.0f;  // sent only with has_source
    float source_y = 0.0f;
};
static_assert(wire_layout_ok({WireField{HealthUpdateMsg::kHealth, 1, 1}, WireField{HealthUpdateMsg::kHasSource, 1, 1},
                              WireField{HealthUpdateMsg::kSourceX, 4, 4}, WireField{HealthUpdateMsg::kSourceY, 4, 4},
                              WireField{HealthUpdateMsg::kReserved, 4, 4}},
                             HealthUpdateMsg::kSize));

struct GrenadeThrowMsg {
    static constexpr uint8_t kId = kMsgGrenadeThrow;
    static constexpr size_t kSize = 32;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kPad = 2, kFuse = 4, kPos = 8, kVel = 20;
    uint8_t player_id = 0;
    uint8_t pad[2] = {};  // relayed as received
    float fuse = 0.0f;    // relayed exactly as received
    Vec3 pos;
    Vec3 vel;
};
static_assert(wire_layout_ok({WireField{GrenadeThrowMsg::kPlayerId, 1, 1}, WireField{GrenadeThrowMsg::kPad, 2, 1},
                              WireField{GrenadeThrowMsg::kFuse, 4, 4}, WireField{GrenadeThrowMsg::kPos, 12, 4},
                              WireField{GrenadeThrowMsg::kVel, 12, 4}},
                             GrenadeThrowMsg::kSize));

struct ToolChangeMsg {
    static constexpr uint8_t kId = kMsgToolChange;
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kTool = 2;
    uint8_t player_id = 0;
    uint8_t tool = 0;  // 0 spade, 1 block, 2 weapon, 3 grenade
};
static_assert(wire_layout_ok({WireField{ToolChangeMsg::kPlayerId, 1, 1}, WireField{ToolChangeMsg::kTool, 1, 1}},
                             ToolChangeMsg::kSize));

struct KillNoticeMsg {
    static constexpr uint8_t kId = kMsgKillNotice;
    static constexpr size_t kSize = 5;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kVictim = 1, kKiller = 2, kKind = 3, kRespawnDelay = 4;
    uint8_t victim = 0;
    uint8_t killer = 0;  // sent as 0 for kinds 4, 5 and 6
    uint8_t kind = 0;
    uint8_t respawn_delay = 0;  // seconds
};
static_assert(wire_layout_ok({WireField{KillNoticeMsg::kVictim, 1, 1}, WireField{KillNoticeMsg::kKiller, 1, 1},
                              WireField{KillNoticeMsg::kKind, 1, 1}, WireField{KillNoticeMsg::kRespawnDelay, 1, 1}},
                             KillNoticeMsg::kSize));

struct ReloadMsg {
    static constexpr uint8_t kId = kMsgReload;
    static constexpr size_t kSize = 4;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kClip = 2, kReserve = 3;
    uint8_t player_id = 0;
    uint8_t clip_ammo = 0;
    uint8_t reserve_ammo = 0;
};
static_assert(wire_layout_ok({WireField{ReloadMsg::kPlayerId, 1, 1}, WireField{ReloadMsg::kClip, 1, 1},
                              WireField{ReloadMsg::kReserve, 1, 1}},
                             ReloadMsg::kSize));

// ---------------------------------------------------------------- building
// Colours travel as three bytes blue, green, red; records hold them the way the
// server stores a colour, 0x00RRGGBB.

struct BlockColourMsg {
    static constexpr uint8_t kId = kMsgBlockColour;
    static constexpr size_t kSize = 5;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kColour = 2;
    uint8_t player_id = 0;
    uint32_t colour = 0;
};
static_assert(wire_layout_ok({WireField{BlockColourMsg::kPlayerId, 1, 1}, WireField{BlockColourMsg::kColour, 3, 1}},
                             BlockColourMsg::kSize));

struct BlockActionMsg {
    static constexpr uint8_t kId = kMsgBlockAction;
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kKind = 2, kPad = 3, kX = 4, kY = 8, kZ = 12;
    uint8_t player_id = 0;
    uint8_t kind = 0;  // 0 build, 1 remove one, 2 remove a stack of three, 3 grenade blast
    uint8_t pad = 0;   // relayed as received
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
};
static_assert(wire_layout_ok({WireField{BlockActionMsg::kPlayerId, 1, 1}, WireField{BlockActionMsg::kKind, 1, 1},
                              WireField{BlockActionMsg::kPad, 1, 1}, WireField{BlockActionMsg::kX, 4, 4},
                              WireField{BlockActionMsg::kY, 4, 4}, WireField{BlockActionMsg::kZ, 4, 4}},
                             BlockActionMsg::kSize));

struct FogColourMsg {
    static constexpr uint8_t kId = kMsgFogColour;
    static constexpr size_t kSize = 5;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kColour = 2;
    uint8_t player_id = 0;  // the admin who set it, 0 for the console
    uint32_t colour = 0;
};
static_assert(wire_layout_ok({WireField{FogColourMsg::kPlayerId, 1, 1}, WireField{FogColourMsg::kColour, 3, 1}},
                             FogColourMsg::kSize));

// ------------------------------------------------------------------ players

constexpr size_t kNameChars = 15;  // longest name on the wire

struct JoinRequestMsg {  // client to server; the layout of ExistingPlayer
    static constexpr uint8_t kId = kMsgJoinRequest;
    static constexpr size_t kSize = 28;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kWeapon = 2, kTool = 3, kScore = 4, kColour = 8, kTeam = 11, kName = 12;
    uint8_t player_id = 0;
    uint8_t weapon = 0;
    uint8_t tool = 0;
    uint32_t score = 0;
    uint32_t colour = 0;
    int8_t team = 0;
    char name[16] = {};  // at most 15 characters are used
};
static_assert(wire_layout_ok({WireField{JoinRequestMsg::kPlayerId, 1, 1}, WireField{JoinRequestMsg::kWeapon, 1, 1},
                              WireField{JoinRequestMsg::kTool, 1, 1}, WireField{JoinRequestMsg::kScore, 4, 4},
                              WireField{JoinRequestMsg::kColour, 3, 1}, WireField{JoinRequestMsg::kTeam, 1, 1},
                              WireField{JoinRequestMsg::kName, 16, 1}},
                             JoinRequestMsg::kSize));

struct ExistingPlayerMsg {  // server to client; 13 + name length bytes
    static constexpr uint8_t kId = kMsgExistingPlayer;
    static constexpr size_t kSize = 28;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kWeapon = 2, kTool = 3, kScore = 4, kColour = 8, kTeam = 11, kName = 12;
    uint8_t player_id = 0;
    uint8_t weapon = 0;
    uint8_t tool = 0;
    uint32_t score = 0;
    uint32_t colour = 0;
    uint8_t team = 0;
    char name[16] = {};  // cut to 15 characters when built
};
static_assert(wire_layout_ok({WireField{ExistingPlayerMsg::kPlayerId, 1, 1},
                              WireField{ExistingPlayerMsg::kWeapon, 1, 1}, WireField{ExistingPlayerMsg::kTool, 1, 1},
                              WireField{ExistingPlayerMsg::kScore, 4, 4}, WireField{ExistingPlayerMsg::kColour, 3, 1},
                              WireField{ExistingPlayerMsg::kTeam, 1, 1}, WireField{ExistingPlayerMsg::kName, 16, 1}},
                             ExistingPlayerMsg::kSize));

struct PlayerSpawnMsg {  // 17 + name length bytes
    static constexpr uint8_t kId = kMsgPlayerSpawn;
    static constexpr size_t kSize = 32;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kWeapon = 2, kTeam = 3, kPos = 4, kName = 16;
    uint8_t player_id = 0;
    uint8_t weapon = 0;
    int32_t team = 0;  // sent as 0 for team 0, else 1
    Vec3 pos;
    char name[16] = {};
};
static_assert(wire_layout_ok({WireField{PlayerSpawnMsg::kPlayerId, 1, 1}, WireField{PlayerSpawnMsg::kWeapon, 1, 1},
                              WireField{PlayerSpawnMsg::kTeam, 1, 1}, WireField{PlayerSpawnMsg::kPos, 12, 4},
                              WireField{PlayerSpawnMsg::kName, 16, 1}},
                             PlayerSpawnMsg::kSize));

struct PlayerLeftMsg {
    static constexpr uint8_t kId = kMsgPlayerLeft;
    static constexpr size_t kSize = 2;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1;
    uint8_t player_id = 0;
};
static_assert(wire_layout_ok({WireField{PlayerLeftMsg::kPlayerId, 1, 1}}, PlayerLeftMsg::kSize));

struct TeamChangeMsg {  // client to server
    static constexpr uint8_t kId = kMsgTeamChange;
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kIgnored = 1, kTeam = 2;
    uint8_t ignored = 0;
    int8_t team = 0;
};
static_assert(wire_layout_ok({WireField{TeamChangeMsg::kIgnored, 1, 1}, WireField{TeamChangeMsg::kTeam, 1, 1}},
                             TeamChangeMsg::kSize));

struct WeaponChangeMsg {  // client to server
    static constexpr uint8_t kId = kMsgWeaponChange;
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kIgnored = 1, kWeapon = 2;
    uint8_t ignored = 0;
    uint8_t weapon = 0;
};
static_assert(wire_layout_ok({WireField{WeaponChangeMsg::kIgnored, 1, 1}, WireField{WeaponChangeMsg::kWeapon, 1, 1}},
                             WeaponChangeMsg::kSize));

// ------------------------------------------------------------ join and map

// Capture-the-flag part of GameState. Intel i is team i's intel; bit 1 of
// `carried` means team 0's intel is carried (by carrier[0]), bit 0 team 1's
// (by carrier[1]). A carried intel goes out as its carrier's id, else as its
// position.
struct CtfStatePart {
    int32_t score[2] = {0, 0};
    int32_t cap_limit = 0;
    uint32_t carried = 0;
    uint8_t carrier[2] = {0, 0};
    Vec3 intel[2];
    Vec3 base[2];
};
constexpr uint32_t kCarriedTeam1Intel = 1u << 0;
constexpr uint32_t kCarriedTeam0Intel = 1u << 1;

struct TerritoryState {
    Vec3 pos;
    uint8_t owner = 0;  // 0, 1, or 2 = neutral
};
constexpr size_t kStateTerritories = 16;  // room in the message

struct TcStatePart {
    TerritoryState territory[kStateTerritories];
    uint32_t count = 0;  // entries from `count` on go out as zero
};

struct GameStateMsg {
    static constexpr uint8_t kId = kMsgGameState;
    static constexpr size_t kSize = 292;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kFog = 2, kTeamColour0 = 5, kTeamColour1 = 8, kGameMode = 11;
    static constexpr size_t kModePart = 12, kModePartSize = 260;
    static constexpr size_t kTeamName0 = 272, kTeamName1 = 282, kTeamNameBytes = 10, kTeamNameChars = 9;
    // Capture the flag, offsets from the start of the message.
    static constexpr size_t kCtfScore0 = 12, kCtfScore1 = 16, kCtfCapLimit = 20, kCtfCarried = 24;
    static constexpr size_t kCtfIntel0 = 28, kCtfIntel1 = 40, kCtfBase0 = 52, kCtfBase1 = 64, kCtfZero = 76;
    // Territory control: entry i at kTcEntry + kTcStride * i.
    static constexpr size_t kTcEntry = 12, kTcStride = 16, kTcOwnerInEntry = 12, kTcCount = 268;

    uint8_t player_id = 0;  // the receiver's own id; 0 when sent to all
    uint32_t fog_colour = 0;
    uint32_t team_colour[2] = {0, 0};
    uint8_t game_mode = 0;  // 0 capture the flag, 1 territory control
    CtfStatePart ctf;       // sent when game_mode is 0
    TcStatePart tc;         // sent when game_mode is 1
    char team_name[2][10] = {};  // at most 9 characters each
};
static_assert(wire_layout_ok({WireField{GameStateMsg::kPlayerId, 1, 1}, WireField{GameStateMsg::kFog, 3, 1},
                              WireField{GameStateMsg::kTeamColour0, 3, 1}, WireField{GameStateMsg::kTeamColour1, 3, 1},
                              WireField{GameStateMsg::kGameMode, 1, 1},
                              WireField{GameStateMsg::kModePart, GameStateMsg::kModePartSize, 4},
                              WireField{GameStateMsg::kTeamName0, 10, 1}, WireField{GameStateMsg::kTeamName1, 10, 1}},
                             GameStateMsg::kSize));
static_assert(wire_layout_ok({WireField{GameStateMsg::kCtfScore0, 4, 4}, WireField{GameStateMsg::kCtfScore1, 4, 4},
                              WireField{GameStateMsg::kCtfCapLimit, 4, 4}, WireField{GameStateMsg::kCtfCarried, 4, 4},
                              WireField{GameStateMsg::kCtfIntel0, 12, 4}, WireField{GameStateMsg::kCtfIntel1, 12, 4},
                              WireField{GameStateMsg::kCtfBase0, 12, 4}, WireField{GameStateMsg::kCtfBase1, 12, 4},
                              WireField{GameStateMsg::kCtfZero, 196, 4}},
                             GameStateMsg::kModePart + GameStateMsg::kModePartSize));
static_assert(wire_layout_ok({WireField{GameStateMsg::kTcEntry, 12, 4},
                              WireField{GameStateMsg::kTcEntry + GameStateMsg::kTcOwnerInEntry, 1, 1},
                              WireField{GameStateMsg::kTcEntry + 15 * GameStateMsg::kTcStride, 12, 4},
                              WireField{GameStateMsg::kTcEntry + 15 * GameStateMsg::kTcStride +
                                            GameStateMsg::kTcOwnerInEntry,
                                        1, 1},
                              WireField{GameStateMsg::kTcCount, 4, 4}},
                             GameStateMsg::kModePart + GameStateMsg::kModePartSize));
static_assert(GameStateMsg::kTcEntry + kStateTerritories * GameStateMsg::kTcStride == GameStateMsg::kTcCount);

struct MapStartMsg {
    static constexpr uint8_t kId = kMsgMapStart;
    static constexpr size_t kSize = 8;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kTotal = 4;
    uint32_t total = 0;  // compressed map length in bytes
};
static_assert(wire_layout_ok({WireField{MapStartMsg::kTotal, 4, 4}}, MapStartMsg::kSize));

constexpr size_t kMapChunkPayload = 1023;

struct MapChunkMsg {  // 1 + length bytes
    static constexpr uint8_t kId = kMsgMapChunk;
    static constexpr size_t kSize = 1 + kMapChunkPayload;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kData = 1;
    uint16_t length = 0;  // payload bytes, 0..1023
    uint8_t data[kMapChunkPayload] = {};
};
static_assert(wire_layout_ok({WireField{MapChunkMsg::kData, kMapChunkPayload, 1}}, MapChunkMsg::kSize));

constexpr size_t kMapPathBytes = 260;  // path and its zero byte

struct MapChangeMsg {  // 4 + path length bytes
    static constexpr uint8_t kId = kMsgMapChange;
    static constexpr size_t kSize = 3 + kMapPathBytes;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kSeconds = 1, kPath = 3;
    uint8_t seconds = 0;
    char path[kMapPathBytes] = {};  // at most 259 characters
};
static_assert(wire_layout_ok({WireField{MapChangeMsg::kSeconds, 1, 1}, WireField{MapChangeMsg::kPath, kMapPathBytes, 1}},
                             MapChangeMsg::kSize));

// --------------------------------------------------------------- objectives

struct ObjectiveUpdateMsg {
    static constexpr uint8_t kId = kMsgObjectiveUpdate;
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kIndex = 1, kOwner = 2, kPos = 4;
    uint8_t index = 0;
    uint8_t owner = 0;  // territory control only; zero in capture the flag
    Vec3 pos;
};
static_assert(wire_layout_ok({WireField{ObjectiveUpdateMsg::kIndex, 1, 1}, WireField{ObjectiveUpdateMsg::kOwner, 1, 1},
                              WireField{ObjectiveUpdateMsg::kPos, 12, 4}},
                             ObjectiveUpdateMsg::kSize));

struct TerritoryCaptureMsg {
    static constexpr uint8_t kId = kMsgTerritoryCapture;
    static constexpr size_t kSize = 4;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kIndex = 1, kWins = 2, kOwner = 3;
    uint8_t index = 0;
    uint8_t wins = 0;
    uint8_t owner = 0;
};
static_assert(wire_layout_ok({WireField{TerritoryCaptureMsg::kIndex, 1, 1}, WireField{TerritoryCaptureMsg::kWins, 1, 1},
                              WireField{TerritoryCaptureMsg::kOwner, 1, 1}},
                             TerritoryCaptureMsg::kSize));

struct CaptureProgressMsg {
    static constexpr uint8_t kId = kMsgCaptureProgress;
    static constexpr size_t kSize = 8;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kIndex = 1, kTeam = 2, kRate = 3, kProgress = 4;
    uint8_t index = 0;
    uint8_t team = 2;  // capturing team, 2 = none
    int8_t rate = 0;
    float progress = 0.0f;
};
static_assert(wire_layout_ok({WireField{CaptureProgressMsg::kIndex, 1, 1}, WireField{CaptureProgressMsg::kTeam, 1, 1},
                              WireField{CaptureProgressMsg::kRate, 1, 1}, WireField{CaptureProgressMsg::kProgress, 4, 4}},
                             CaptureProgressMsg::kSize));

struct IntelCaptureMsg {
    static constexpr uint8_t kId = kMsgIntelCapture;
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kWins = 2;
    uint8_t player_id = 0;
    uint8_t wins = 0;
};
static_assert(wire_layout_ok({WireField{IntelCaptureMsg::kPlayerId, 1, 1}, WireField{IntelCaptureMsg::kWins, 1, 1}},
                             IntelCaptureMsg::kSize));

struct IntelPickupMsg {
    static constexpr uint8_t kId = kMsgIntelPickup;
    static constexpr size_t kSize = 2;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1;
    uint8_t player_id = 0;
};
static_assert(wire_layout_ok({WireField{IntelPickupMsg::kPlayerId, 1, 1}}, IntelPickupMsg::kSize));

struct IntelDropMsg {
    static constexpr uint8_t kId = kMsgIntelDrop;
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kPos = 4;
    uint8_t player_id = 0;
    Vec3 pos;
};
static_assert(wire_layout_ok({WireField{IntelDropMsg::kPlayerId, 1, 1}, WireField{IntelDropMsg::kPos, 12, 4}},
                             IntelDropMsg::kSize));

struct RestockMsg {
    static constexpr uint8_t kId = kMsgRestock;
    static constexpr size_t kSize = 2;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1;
    uint8_t player_id = 0;
};
static_assert(wire_layout_ok({WireField{RestockMsg::kPlayerId, 1, 1}}, RestockMsg::kSize));

// -------------------------------------------------------------------- text

constexpr size_t kChatChars = 109;  // longest chat text

struct ChatMessageMsg {  // 4 + text length bytes
    static constexpr uint8_t kId = kMsgChatMessage;
    static constexpr size_t kSize = 113;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kKind = 2, kText = 3;
    uint8_t player_id = 0;  // 255 for a server line
    uint8_t kind = 0;       // 1 all, 2 own team, 3 server line
    char text[kChatChars + 1] = {};
};
static_assert(wire_layout_ok({WireField{ChatMessageMsg::kPlayerId, 1, 1}, WireField{ChatMessageMsg::kKind, 1, 1},
                              WireField{ChatMessageMsg::kText, kChatChars + 1, 1}},
                             ChatMessageMsg::kSize));

struct NoticeMsg {
    static constexpr uint8_t kId = kMsgNotice;
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kTextId = 2;
    uint8_t player_id = kNoPlayer;
    uint8_t text_id = 0;
};
static_assert(wire_layout_ok({WireField{NoticeMsg::kPlayerId, 1, 1}, WireField{NoticeMsg::kTextId, 1, 1}},
                             NoticeMsg::kSize));

struct PlayerNoticeMsg {
    static constexpr uint8_t kId = kMsgPlayerNotice;
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kDelivery = kDeliveryReliable;
    static constexpr size_t kPlayerId = 1, kTextId = 2;
    uint8_t player_id = 0;
    uint8_t text_id = 0;
};
static_assert(wire_layout_ok({WireField{PlayerNoticeMsg::kPlayerId, 1, 1}, WireField{PlayerNoticeMsg::kTextId, 1, 1}},
                             PlayerNoticeMsg::kSize));

// The largest message of all (MapChunk): a buffer of this size holds any.
constexpr size_t kMaxMessageSize = MapChunkMsg::kSize;

// ------------------------------------------------------ building and reading
// `out` must hold M::kSize bytes (the `Wire` buffer below does). Returns the
// number of bytes to send: the fixed size, or the used length of a message
// that ends in a string or a chunk.

#define VXG_MESSAGE(M)                                  \
    size_t build_message(const M& m, uint8_t* out);     \
    bool read_message(const uint8_t* data, size_t length, M& out);
VXG_MESSAGE(PlayerPositionMsg)
VXG_MESSAGE(PlayerOrientationMsg)
VXG_MESSAGE(WorldUpdateMsg)
VXG_MESSAGE(InputStateMsg)
VXG_MESSAGE(HitReportMsg)
VXG_MESSAGE(HealthUpdateMsg)
VXG_MESSAGE(GrenadeThrowMsg)
VXG_MESSAGE(ToolChangeMsg)
VXG_MESSAGE(KillNoticeMsg)
VXG_MESSAGE(ReloadMsg)
VXG_MESSAGE(BlockColourMsg)
VXG_MESSAGE(BlockActionMsg)
VXG_MESSAGE(FogColourMsg)
VXG_MESSAGE(JoinRequestMsg)
VXG_MESSAGE(ExistingPlayerMsg)
VXG_MESSAGE(PlayerSpawnMsg)
VXG_MESSAGE(PlayerLeftMsg)
VXG_MESSAGE(TeamChangeMsg)
VXG_MESSAGE(WeaponChangeMsg)
VXG_MESSAGE(GameStateMsg)
VXG_MESSAGE(MapStartMsg)
VXG_MESSAGE(MapChunkMsg)
VXG_MESSAGE(MapChangeMsg)
VXG_MESSAGE(ObjectiveUpdateMsg)
VXG_MESSAGE(TerritoryCaptureMsg)
VXG_MESSAGE(CaptureProgressMsg)
VXG_MESSAGE(IntelCaptureMsg)
VXG_MESSAGE(IntelPickupMsg)
VXG_MESSAGE(IntelDropMsg)
VXG_MESSAGE(RestockMsg)
VXG_MESSAGE(ChatMessageMsg)
VXG_MESSAGE(NoticeMsg)
VXG_MESSAGE(PlayerNoticeMsg)
#undef VXG_MESSAGE

// A message's bytes, ready for enet_packet_create(bytes, length, M::kDelivery).
template <class M>
struct Wire {
    uint8_t bytes[M::kSize];
    size_t length;
};

template <class M>
Wire<M> wire(const M& m) {
    Wire<M> w;
    w.length = build_message(m, w.bytes);
    return w;
}

// Map transfer: the compressed map goes out in chunks of at most 1023 bytes.
constexpr size_t map_chunk_count(size_t total) {
    return (total + kMapChunkPayload - 1) / kMapChunkPayload;
}

// Builds the MapChunk that starts at `offset` of the `total` compressed bytes
// straight into `out` (MapChunkMsg::kSize bytes). Returns the packet length,
// 1 + the chunk's length, or 0 when `offset` is not below `total`.
size_t build_map_chunk(const uint8_t* compressed, size_t total, size_t offset, uint8_t* out);
